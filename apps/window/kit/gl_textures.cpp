/*
 * Keeps RGBA pictures as OpenGL 2D textures and hands out their names as ImGui's opaque handles.
 * Size and byte count are checked before GL reads the pixels, so a refused picture creates or
 * changes no texture. Creating and updating share one upload routine and put the earlier texture
 * binding back afterwards. A GL context must be current from construction on, because the largest
 * allowed side is queried there.
 */
#include "apps/window/kit/gl_textures.hpp"

#include "core/log.hpp"

#include <GL/gl.h>

#include <cstdint>

namespace vantorel {
namespace {

const log::ModuleLogger logger{"vantorel_app::window"};

GLuint name_of(ImTextureID texture) { return static_cast<GLuint>(reinterpret_cast<uintptr_t>(texture)); }
// Name 0 becomes a null handle and turns back into 0, which destroy() skips.
ImTextureID id_of(GLuint name) { return reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(name)); }

// Rows of a picture are packed; GL's default row alignment is 4, which RGBA
// rows always meet, but the store says so rather than rely on it.
void upload(uint32_t width, uint32_t height, const uint8_t* pixels, bool new_size) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Zero means rows as long as the picture is wide; a value left by other GL code would make the
    // rows be read at the wrong stride.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (new_size) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0,
                     GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    } else {
        // The storage already has this size, so its pixels are overwritten without allocating it
        // again.
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RGBA,
                        GL_UNSIGNED_BYTE, pixels);
    }
}

GLint bound_texture() {
    GLint name = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
    return name;
}

}  // namespace

GlTextures::GlTextures() {
    GLint side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
    // Used when the query leaves the side at 0, so that the size check still has a limit.
    max_side_ = side > 0 ? static_cast<uint32_t>(side) : 2048;
}

ImTextureID GlTextures::create(std::string_view name, uint32_t width, uint32_t height,
                               std::span<const uint8_t> rgba) {
    // GL is given a bare pointer and reads width x height x 4 bytes whatever the span's length, so
    // a short buffer must be stopped here.
    if (!fits_texture(width, height, rgba.size(), max_side_)) {
        logger()->warn("picture for texture \"{}\" skipped: {} bytes for {}x{}", name, rgba.size(), width, height);
        return nullptr;
    }
    const GLint before = bound_texture();
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Without a linear minifying filter GL wants mipmaps and draws black.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    upload(width, height, rgba.data(), true);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(before));
    return id_of(texture);
}

bool GlTextures::update(ImTextureID texture, uint32_t width, uint32_t height, std::span<const uint8_t> rgba) {
    if (!fits_texture(width, height, rgba.size(), max_side_)) return false;
    const GLint before = bound_texture();
    glBindTexture(GL_TEXTURE_2D, name_of(texture));
    GLint w = 0, h = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    // The old size is asked of GL, not remembered here. Going from 640x480 to 480x640 makes new
    // storage although the byte count is the same.
    upload(width, height, rgba.data(), static_cast<uint32_t>(w) != width || static_cast<uint32_t>(h) != height);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(before));
    return true;
}

void GlTextures::destroy(ImTextureID texture) {
    const GLuint name = name_of(texture);
    if (name != 0) glDeleteTextures(1, &name);
}

}  // namespace vantorel
