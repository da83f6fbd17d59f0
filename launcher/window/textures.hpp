#pragma once
// The pictures the program carries, decoded and handed to the renderer.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/patch_error.hpp"

namespace mb {

// A picture on the GPU: the toolkit's texture id and the picture's pixel size.
struct Texture {
    void* id = nullptr;  // ImTextureID
    int width = 0;
    int height = 0;
};

// 8-bit RGBA pixels, straight (not premultiplied) alpha, rows top to bottom.
struct DecodedImage {
    std::vector<std::uint8_t> rgba;
    int width = 0;
    int height = 0;
};

// Creates a texture (linear filtering, clamped edges, no mipmaps) from
// straight-alpha RGBA pixels; the renderer's blending expects straight alpha.
using TextureUpload = std::function<Texture(std::string_view name, const DecodedImage& image)>;

// PNG or JPEG, told apart by their bytes.
Result<DecodedImage> decode_image(std::span<const std::uint8_t> bytes);

// Decodes a picture held in the program and uploads it. A picture that does
// not decode is a broken build: "Bundled image should decode".
Result<Texture> load_image_texture(const TextureUpload& upload, std::string_view name,
                                   std::span<const std::uint8_t> bytes);

}  // namespace mb
