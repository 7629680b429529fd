// save_image: the quality rule, the alpha rule and the encoder of each output format.
#include <string>

#include "format/codec.hpp"
#include "format/encode.hpp"
#include "pixmarl/format.hpp"

namespace pixmarl {

void encode_image_into(const Image& image, OutFormat format, std::optional<std::uint8_t> quality,
                       io::ByteSink& out) {
    const std::uint8_t q = effective_quality(quality);
    // JPEG, BMP and GIF are written without alpha: transparent pixels go onto white first.
    if ((format == OutFormat::Jpg || format == OutFormat::Bmp || format == OutFormat::Gif) &&
        has_alpha(image.type())) {
        encode_image_into(flatten_on_white(image), format, quality, out);
        return;
    }
    switch (format) {
        case OutFormat::Png:
            return codec::encode_png(image, out);
        case OutFormat::Jpg:
            return codec::encode_jpeg(image, q, out);
        case OutFormat::WebP:
            return codec::encode_webp(image, q, out);
        case OutFormat::Bmp:
            return codec::encode_bmp(image, out);
        case OutFormat::Tiff:
            return codec::encode_tiff(image, out);
        case OutFormat::Gif:
            return codec::encode_gif(image, out);
    }
}

std::uint8_t effective_quality(std::optional<std::uint8_t> quality) {
    if (!quality) return 85;
    if (*quality == 0) return 1;
    if (*quality > 100) return 100;
    return *quality;
}

void save_image(const Image& image, const std::filesystem::path& path, OutFormat format,
                std::optional<std::uint8_t> quality) {
    io::NewFile file = io::NewFile::create(path);
    encode_image_into(image, format, quality, file);
    file.finish();
}

std::vector<std::uint8_t> encode_image(const Image& image, OutFormat format,
                                       std::optional<std::uint8_t> quality) {
    io::MemorySink sink;
    encode_image_into(image, format, quality, sink);
    return sink.take();
}

Image flatten_on_white(const Image& image) {
    Image rgba =
        image.type() == PixelType::Rgba8 ? Image() : convert_pixels(image, PixelType::Rgba8);
    const Image& src = image.type() == PixelType::Rgba8 ? image : rgba;
    Image out(src.width(), src.height(), PixelType::Rgb8);
    for (std::uint32_t y = 0; y < src.height(); ++y) {
        const std::uint8_t* in = src.row(y);
        std::uint8_t* o = out.row(y);
        for (std::uint32_t x = 0; x < src.width(); ++x, in += 4, o += 3) {
            const unsigned a = in[3];
            const unsigned white = 255 * (255 - a);
            o[0] = static_cast<std::uint8_t>((in[0] * a + white) / 255);
            o[1] = static_cast<std::uint8_t>((in[1] * a + white) / 255);
            o[2] = static_cast<std::uint8_t>((in[2] * a + white) / 255);
        }
    }
    return out;
}

}  // namespace pixmarl
