// The settings file reader, with the effects and scenes values inside it:
// no crash on any text, and whatever it accepts is written back in a form
// it reads as the same record.
#include "receiver/settings/settings.hpp"

#include <cmath>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vantorel;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto settings = parse_settings(text);
    if (!settings) return 0;
    if (settings->scenes.size() != 4) std::abort();
    // A mic gain too large for a float reads as infinite and is written as
    // null, which the reader refuses; everything else must come back.
    if (!std::isfinite(settings->mic_gain_db)) return 0;
    auto again = parse_settings(format_settings(*settings));
    if (!again || !(*again == *settings)) std::abort();
    return 0;
}
