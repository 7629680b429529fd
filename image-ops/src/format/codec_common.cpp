/*
 * Holds decoded images to the memory limit and builds the codecs' colour-type error.
 */
#include <string>

#include "format/codec.hpp"

namespace pixmarl::codec {

Image new_decoded_image(std::uint32_t width, std::uint32_t height, PixelType type) {
    std::uint64_t bytes = image_byte_size(width, height, type);
    // A byte count of 0 for two non-zero sides counts as too large; a picture with a zero side
    // passes.
    if ((bytes == 0 && width != 0 && height != 0) || bytes > kDecodeLimitBytes) {
        throw Error("memory limit exceeded");
    }
    return Image(width, height, type);
}

Error unsupported_color_error(OutFormat format, PixelType type) {
    return Error("The encoder or decoder for " + std::string(out_format_name(format)) +
                 " does not support the color type `" + std::string(pixel_type_name(type)) + "`");
}

}  // namespace pixmarl::codec
