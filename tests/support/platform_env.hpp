// Temporary folders and environment variables for tests of the platform
// layers (VANTOREL_PLATFORM_ROOT, XDG_STATE_HOME), undone when they go.
#pragma once

#include "tests/support/temp_dir.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace vantorel::testing {

class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        setenv(name_.c_str(), value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A platform root and a user state folder of the test's own.
struct PlatformRoots {
    TempDir root;
    TempDir state;
    ScopedEnv root_env{"VANTOREL_PLATFORM_ROOT", root.path().string()};
    ScopedEnv state_env{"XDG_STATE_HOME", state.path().string()};
};

}  // namespace vantorel::testing
