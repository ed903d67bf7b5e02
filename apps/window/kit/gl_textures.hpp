// Textures in the current OpenGL context. GUI thread only.
#pragma once

#include "apps/window/kit/textures.hpp"

namespace vantorel {

class GlTextures final : public TextureStore {
public:
    GlTextures();
    ImTextureID create(std::string_view name, uint32_t width, uint32_t height, std::span<const uint8_t> rgba) override;
    bool update(ImTextureID texture, uint32_t width, uint32_t height, std::span<const uint8_t> rgba) override;
    void destroy(ImTextureID texture) override;

private:
    uint32_t max_side_ = 0;
};

}  // namespace vantorel
