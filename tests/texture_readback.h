// What the GL holds of a texture: once uploaded a texture keeps no pixels of
// its own, so the tests that compare a picture with its image read it back.
#pragma once

#include "render/texture.h"

#include <GL/glew.h>

#include <cstdint>
#include <vector>

// Level 0 as RGBA bytes, red first, row 0 at the top; empty without a GL object.
inline std::vector<uint32_t> texture_readback(const Texture& texture) {
    if (!texture.texture_id || texture.width <= 0 || texture.height <= 0) return {};
    std::vector<uint32_t> pixels(size_t(texture.width) * size_t(texture.height));
    glBindTexture(GL_TEXTURE_2D, texture.texture_id);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return pixels;
}
