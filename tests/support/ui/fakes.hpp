// Stand-ins for the GL texture store and the GLFW window, for frames of the
// application object without a display: they record what the frame asked.
#pragma once

#include "apps/window/kit/textures.hpp"
#include "apps/window/kit/viewport.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vantorel::testing {

// Keeps a copy of each texture's pixels in a map keyed by the id it handed out, so a test can
// compare what was uploaded and count how often.
class FakeTextures final : public TextureStore {
public:
    struct Texture {
        std::string name;
        uint32_t width = 0, height = 0;
        std::vector<uint8_t> rgba;
        int creates = 0;  // 1, plus one for every change of size
        int updates = 0;  // same-size replacements
    };

    ImTextureID create(std::string_view name, uint32_t width, uint32_t height, std::span<const uint8_t> rgba) override {
        if (!fits_texture(width, height, rgba.size(), kMaxSide)) return nullptr;
        // Ids count up from 1, so a valid id is never the nullptr that a refused size returns, and
        // a destroyed texture's id is not handed out again.
        const auto id = reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(++next_));
        textures[id] = Texture{std::string(name), width, height, {rgba.begin(), rgba.begin() + width * height * 4}, 1, 0};
        return id;
    }
    bool update(ImTextureID id, uint32_t width, uint32_t height, std::span<const uint8_t> rgba) override {
        if (!fits_texture(width, height, rgba.size(), kMaxSide)) return false;
        // An id that was never created or is already destroyed makes at() throw std::out_of_range.
        // The size is compared before it is overwritten: on a 64 by 64 texture, new 64 by 64
        // pixels raise updates, while 64 by 32 raise creates.
        Texture& t = textures.at(id);
        (t.width == width && t.height == height ? t.updates : t.creates)++;
        t.width = width;
        t.height = height;
        t.rgba.assign(rgba.begin(), rgba.begin() + width * height * 4);
        return true;
    }
    void destroy(ImTextureID id) override { textures.erase(id); }

    // The texture of that name, or nullptr.
    const Texture* named(const std::string& name) const {
        // When several textures share a name, the first in the map's order is returned. The
        // pointer stays valid until that texture is destroyed.
        for (const auto& [id, t] : textures) {
            if (t.name == name) return &t;
        }
        return nullptr;
    }

    // At this limit the byte count is 8192 * 8192 * 4 = 268435456, which still fits the 32-bit
    // product used for the copies.
    static constexpr uint32_t kMaxSide = 8192;
    std::map<ImTextureID, Texture> textures;

private:
    uintptr_t next_ = 0;
};

class FakeViewport final : public Viewport {
public:
    void post(WindowCommand command) override {
        std::lock_guard lock(mutex_);
        commands_.push_back(command);
    }
    void request_frame() override {
        std::lock_guard lock(mutex_);
        ++frame_requests_;
    }
    // Reading the request does not clear it: it stays set from ask_close until cancel_close.
    bool close_requested() const override { return close_; }
    void cancel_close() override { close_ = false; }

    void ask_close() { close_ = true; }
    // Returns a copy made under the lock, so the caller can walk it while further commands are
    // posted.
    std::vector<WindowCommand> commands() {
        std::lock_guard lock(mutex_);
        return commands_;
    }
    int frame_requests() {
        std::lock_guard lock(mutex_);
        return frame_requests_;
    }

private:
    std::mutex mutex_;
    std::vector<WindowCommand> commands_;
    int frame_requests_ = 0;
    bool close_ = false;
};

}  // namespace vantorel::testing
