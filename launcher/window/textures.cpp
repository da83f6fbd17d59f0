/*
 * Decodes picture bytes to RGBA with stb_image and hands the result to a caller-given upload
 * function. A failure at either step comes back as a Result error.
 */
#include "launcher/window/textures.hpp"

#include <climits>
#include <cstring>
#include <memory>

#include <stb_image.h>

namespace mb {

Result<DecodedImage> decode_image(std::span<const std::uint8_t> bytes) {
    // stb_image takes the length as an int, so a longer span is refused rather than cut short.
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) return fail_message("no picture");
    int width = 0, height = 0, channels = 0;
    // The deleter frees stb's buffer on every return path. Asking for 4 channels makes stb give
    // RGBA whatever the source holds.
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
        stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, 4),
        stbi_image_free);
    if (!pixels || width <= 0 || height <= 0) {
        const char* reason = stbi_failure_reason();
        return fail_message(reason ? reason : "undecodable picture");
    }
    DecodedImage image;
    image.width = width;
    image.height = height;
    // The byte count is worked out in size_t, so a large picture does not overflow int.
    image.rgba.assign(pixels.get(), pixels.get() + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    return image;
}

Result<Texture> load_image_texture(const TextureUpload& upload, std::string_view name,
                                   std::span<const std::uint8_t> bytes) {
    auto image = decode_image(bytes);
    if (!image) return fail_message("Bundled image should decode");
    return upload(name, *image);
}

}  // namespace mb
