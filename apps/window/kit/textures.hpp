// Pictures the window draws: the logo, the live preview and the look
// thumbnails. The GL store makes them on the GUI thread; tests count uploads
// with a fake.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <span>
#include <string_view>

namespace vantorel {

class TextureStore {
public:
    virtual ~TextureStore() = default;
    // A new RGBA texture (linear filtering, clamped edges, no mipmaps), or
    // nullptr when the size is refused. The name is for logs and tests.
    virtual ImTextureID create(std::string_view name, uint32_t width, uint32_t height,
                               std::span<const uint8_t> rgba) = 0;
    // Replaces a texture's picture; a new size re-creates its storage.
    // False when the size is refused (the old picture stays).
    virtual bool update(ImTextureID texture, uint32_t width, uint32_t height, std::span<const uint8_t> rgba) = 0;
    virtual void destroy(ImTextureID texture) = 0;
};

// Whether `bytes` holds a whole RGBA picture of that size that a texture of
// at most `max_side` pixels a side can take.
bool fits_texture(uint32_t width, uint32_t height, size_t bytes, uint32_t max_side);

}  // namespace vantorel
