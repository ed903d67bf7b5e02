// A fresh folder under the temporary folder, removed with everything in it
// when this goes; and a file's whole text.
#pragma once

#include "core/files.hpp"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace vantorel::testing {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantorel-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The file's bytes as text; empty when it cannot be read.
inline std::string file_text(const std::filesystem::path& path) {
    auto text = files::read_all(path);
    return text ? std::move(*text) : std::string();
}

}  // namespace vantorel::testing
