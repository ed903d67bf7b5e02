# Every target of ours links vantorel_options: the include root, language
# level, warnings and the optional sanitizers, in one place.
add_library(vantorel_options INTERFACE)
# The one include root: every header of ours is named by its path from the
# repository's root ("core/result.hpp", "platform/net/socket.hpp").
target_include_directories(vantorel_options INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_options(vantorel_options INTERFACE -Wall -Wextra -Wpedantic)
if(VANTOREL_WERROR)
  target_compile_options(vantorel_options INTERFACE -Werror)
endif()
if(VANTOREL_SANITIZE)
  # The instrumentation confuses GCC 12's flow analysis, which then reports
  # "may be used uninitialized" inside the standard library (std::regex,
  # std::function); the plain build keeps the warning.
  target_compile_options(vantorel_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
    $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
  target_link_options(vantorel_options INTERFACE -fsanitize=address,undefined)
endif()
if(VANTOREL_TSAN)
  target_compile_options(vantorel_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(vantorel_options INTERFACE -fsanitize=thread)
endif()
if(VANTOREL_FUZZ)
  # Instrument our own code for coverage; the fuzz targets add the driver.
  target_compile_options(vantorel_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_options(vantorel_options INTERFACE -fsanitize=address,undefined)
endif()
