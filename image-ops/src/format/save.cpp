// save_image: the quality rule, the alpha rule and the encoder of each output format.
#include <string>

#include "format/codec.hpp"
#include "format/encode.hpp"
#include "pixmarl/format.hpp"

namespace pixmarl {
namespace {

// Largest width or height, in pixels, that check_fits lets through for the format. A format
// without a case gets 0, so check_fits refuses it at any size.
std::uint32_t max_side(OutFormat format) {
    switch (format) {
        case OutFormat::Png:
            return codec::kPngMaxSide;
        case OutFormat::Jpg:
            return codec::kJpegMaxSide;
        case OutFormat::WebP:
            return codec::kWebpMaxSide;
        case OutFormat::Bmp:
            return codec::kBmpMaxSide;
        case OutFormat::Tiff:
            return codec::kTiffMaxSide;
        case OutFormat::Gif:
            return codec::kGifMaxSide;
    }
    return 0;
}

// A picture the format cannot hold is refused before any work, in the user's words and naming
// the format and its limit, instead of with the encoder's own text.
void check_fits(const Image& image, OutFormat format) {
    const std::string size = std::to_string(image.width()) + "x" + std::to_string(image.height());
    const std::string refusal = "无法保存为 " + std::string(out_format_name(format)) + ": 图片尺寸";
    // Zero sides come first because they would pass both limit tests below.
    if (image.width() == 0 || image.height() == 0) {
        throw Error(refusal + "为 " + size + "，宽和高至少须为 1 像素");
    }
    // A side equal to the limit is still accepted.
    const std::uint32_t limit = max_side(format);
    if (image.width() > limit || image.height() > limit) {
        throw Error(refusal + " " + size + " 超出该格式每边 " + std::to_string(limit) +
                    " 像素的上限");
    }
    // BMP stores its file length in 32 bits. Pictures with alpha are written flattened to RGB.
    const bool grey = is_grey(image.type()) && !has_alpha(image.type());
    // Both sides can be within their limit while the file is too long, so the product needs its
    // own test. Grey with alpha counts as RGB here because it is flattened to Rgb8 before
    // encoding.
    if (format == OutFormat::Bmp &&
        codec::bmp_file_bytes(image.width(), image.height(), grey) > codec::kBmpMaxFileBytes) {
        throw Error(refusal + " " + size + " 超出该格式 4 GiB 文件的上限");
    }
}

}  // namespace

void encode_image_into(const Image& image, OutFormat format, std::optional<std::uint8_t> quality,
                       io::ByteSink& out) {
    // Checked ahead of the flattening, so a refused picture costs no converted copy.
    check_fits(image, format);
    const std::uint8_t q = effective_quality(quality);
    // JPEG, BMP and GIF are written without alpha: transparent pixels go onto white first.
    if ((format == OutFormat::Jpg || format == OutFormat::Bmp || format == OutFormat::Gif) &&
        has_alpha(image.type())) {
        // Recurses once at most: flatten_on_white returns Rgb8, which has no alpha. The quality
        // goes on as given, and mapping it again yields the same value.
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

// Brings the quality into 1 to 100: none gives 85, 0 gives 1 and 250 gives 100.
std::uint8_t effective_quality(std::optional<std::uint8_t> quality) {
    if (!quality) return 85;
    if (*quality == 0) return 1;
    if (*quality > 100) return 100;
    return *quality;
}

// An exception from the encoder leaves before finish(), so finish() runs only after a complete
// encode.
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

// Returns Rgb8 for any input type, so deeper samples are reduced to 8 bits on the way.
Image flatten_on_white(const Image& image) {
    Image rgba =
        image.type() == PixelType::Rgba8 ? Image() : convert_pixels(image, PixelType::Rgba8);
    // An Rgba8 picture is read in place without a copy; otherwise src refers to the local rgba.
    const Image& src = image.type() == PixelType::Rgba8 ? image : rgba;
    Image out(src.width(), src.height(), PixelType::Rgb8);
    for (std::uint32_t y = 0; y < src.height(); ++y) {
        const std::uint8_t* in = src.row(y);
        std::uint8_t* o = out.row(y);
        for (std::uint32_t x = 0; x < src.width(); ++x, in += 4, o += 3) {
            const unsigned a = in[3];
            // Blends as (c * a + 255 * (255 - a)) / 255, rounded down. With c = 100 and a = 128
            // that is (12800 + 32385) / 255 = 177; a = 0 gives 255 and a = 255 gives c back. The
            // sum is at most 65025, so the result fits a byte.
            const unsigned white = 255 * (255 - a);
            o[0] = static_cast<std::uint8_t>((in[0] * a + white) / 255);
            o[1] = static_cast<std::uint8_t>((in[1] * a + white) / 255);
            o[2] = static_cast<std::uint8_t>((in[2] * a + white) / 255);
        }
    }
    return out;
}

}  // namespace pixmarl
