// Memory estimates of the per-file operations, mirroring what each one holds at once: the
// decoded source, the images it makes, what the encoder converts and keeps, and its output. The
// sums are of everything an operation may hold, a little above what it holds at its peak.
#include "pixmarl/work_bytes.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "format/image_limits.hpp"
#include "pixmarl/format.hpp"
#include "pixmarl/resize.hpp"
#include "util/file_io.hpp"

namespace pixmarl {
namespace {

using u64 = std::uint64_t;
constexpr u64 kMax = std::numeric_limits<u64>::max();

u64 add(u64 a, u64 b) {
    return a > kMax - b ? kMax : a + b;
}

template <typename... Rest>
u64 add(u64 a, u64 b, Rest... rest) {
    return add(add(a, b), rest...);
}

u64 mul(u64 a, u64 b) {
    return a != 0 && b > kMax / a ? kMax : a * b;
}

u64 pixel_count(std::uint32_t width, std::uint32_t height) {
    return mul(width, height);
}

u64 image_bytes(std::uint32_t width, std::uint32_t height, PixelType type) {
    return mul(pixel_count(width, height), pixel_bytes(type));
}

// --- Reading the pixel type from the header --------------------------------------------------

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// PNG: IHDR's depth and colour type, and whether a tRNS chunk comes before the pixel data.
std::optional<PixelType> png_pixels(io::InputFile& in) {
    std::array<std::uint8_t, 33> head{};
    if (in.read(head.data(), head.size()) != head.size()) return std::nullopt;
    const int depth = head[24];
    const int colour = head[25];
    bool trns = false;
    std::uint64_t at = head.size();
    // Chunks before the image data are few; a file with more is taken to have transparency.
    for (int chunk = 0;; ++chunk) {
        if (chunk == 64) return std::nullopt;
        std::array<std::uint8_t, 8> header{};
        in.seek(at);
        if (in.read(header.data(), header.size()) != header.size()) return std::nullopt;
        const std::string_view type(reinterpret_cast<const char*>(header.data() + 4), 4);
        if (type == "IDAT" || type == "IEND") break;
        if (type == "tRNS") trns = true;
        at += 12 + std::uint64_t{be32(header.data())};
    }
    const bool deep = depth == 16;
    switch (colour) {
        case 0:
            return trns ? (deep ? PixelType::La16 : PixelType::La8)
                        : (deep ? PixelType::L16 : PixelType::L8);
        case 4:
            return deep ? PixelType::La16 : PixelType::La8;
        case 3:
            return trns ? PixelType::Rgba8 : PixelType::Rgb8;
        case 2:
            return trns ? (deep ? PixelType::Rgba16 : PixelType::Rgba8)
                        : (deep ? PixelType::Rgb16 : PixelType::Rgb8);
        default:
            return deep ? PixelType::Rgba16 : PixelType::Rgba8;
    }
}

// TIFF: the first page's samples, their depth and format, from a classic TIFF header. Pages the
// decoder converts (palette, CMYK, YCbCr, packed bits) come out as 8-bit RGBA at most.
std::optional<PixelType> tiff_pixels(io::InputFile& in) {
    std::array<std::uint8_t, 8> head{};
    if (in.read(head.data(), head.size()) != head.size()) return std::nullopt;
    const bool little = head[0] == 'I';
    auto u16 = [&](const std::uint8_t* p) -> unsigned {
        return little ? p[0] | p[1] << 8 : p[0] << 8 | p[1];
    };
    auto u32 = [&](const std::uint8_t* p) -> std::uint32_t {
        return little ? std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                            std::uint32_t{p[3]} << 24
                      : be32(p);
    };
    if (u16(head.data() + 2) != 42) return std::nullopt;  // BigTIFF and others: the widest
    in.seek(u32(head.data() + 4));
    std::array<std::uint8_t, 2> count_bytes{};
    if (in.read(count_bytes.data(), 2) != 2) return std::nullopt;
    const unsigned count = std::min(u16(count_bytes.data()), 512u);
    std::vector<std::uint8_t> entries(std::size_t{count} * 12);
    if (in.read(entries.data(), entries.size()) != entries.size()) return std::nullopt;
    unsigned samples = 1, bits = 1, format = 1, photometric = 1;
    for (unsigned i = 0; i < count; ++i) {
        const std::uint8_t* e = entries.data() + std::size_t{i} * 12;
        const unsigned tag = u16(e);
        // The first value of a SHORT field; beyond two values it lies elsewhere, and the first
        // is as good as any for a depth all samples share.
        unsigned value = u16(e + 8);
        if (u32(e + 4) > 2 && (tag == 258 || tag == 339)) {
            std::array<std::uint8_t, 2> first{};
            in.seek(u32(e + 8));
            if (in.read(first.data(), 2) != 2) return std::nullopt;
            value = u16(first.data());
        }
        if (tag == 258) bits = value;
        if (tag == 277) samples = value;
        if (tag == 339) format = value;
        if (tag == 262) photometric = value;
    }
    const bool grey = photometric <= 1;
    const bool rgb = photometric == 2;
    if (format == 3 && bits == 32 && rgb && samples == 3) return PixelType::Rgb32F;
    if (format == 3 && bits == 32 && rgb && samples == 4) return PixelType::Rgba32F;
    if (format == 1 && bits == 16) {
        if (grey && samples == 1) return PixelType::L16;
        if (grey && samples == 2) return PixelType::La16;
        if (rgb && samples == 3) return PixelType::Rgb16;
        if (rgb && samples == 4) return PixelType::Rgba16;
    }
    if (format == 1 && bits <= 8) {
        if (grey && samples == 1) return PixelType::L8;
        if (grey && samples == 2) return PixelType::La8;
        if (rgb && samples == 3) return PixelType::Rgb8;
        return PixelType::Rgba8;
    }
    return std::nullopt;
}

// The widest pixel type each format's decoder gives.
PixelType widest_pixels(const std::string& format) {
    if (format == "jpg") return PixelType::Rgb8;
    if (format == "webp" || format == "gif" || format == "bmp") return PixelType::Rgba8;
    if (format == "tiff") return PixelType::Rgba32F;
    return PixelType::Rgba16;  // PNG, and the other formats (PNM up to 16-bit RGBA)
}

// --- What the steps hold ---------------------------------------------------------------------

// The decoded source, with what its decoder keeps besides (a progressive JPEG's coefficients, a
// TIFF strip, a GIF's frames). Decoding never allocates more than the decode limit.
u64 decoded_bytes(const SourceShape& s) {
    const u64 pixels = std::min(image_bytes(s.width, s.height, s.pixels), kDecodeLimitBytes);
    if (s.format == "jpg" || s.format == "tiff" || s.format == "gif") return add(pixels, pixels);
    if (s.format == "webp") return add(pixels, pixels / 2);
    return pixels;
}

// An image an operation creates, which fails before allocating beyond the created limit.
u64 created_bytes(std::uint32_t width, std::uint32_t height, PixelType type) {
    return std::min(image_bytes(width, height, type), created_image_limit_bytes());
}

// Resampling to width × height: the target, and the intermediate of the pass that goes first.
u64 resample_bytes(const SourceShape& s, std::uint32_t width, std::uint32_t height) {
    const u64 middle = mul(pixel_count(width, s.height), 4 * channel_count(s.pixels));
    return add(created_bytes(width, height, s.pixels),
               std::min(middle, created_image_limit_bytes()));
}

// An image of `type` converted to another type of `bytes` per pixel, unless it already is one.
u64 converted_bytes(std::uint32_t width, std::uint32_t height, PixelType type, PixelType target) {
    return type == target ? 0 : image_bytes(width, height, target);
}

// Encoding width × height pixels of `type`: the conversions the format's rules make, the
// encoder's own memory, and the encoded bytes as they grow in memory.
u64 encoded_bytes(std::uint32_t width, std::uint32_t height, PixelType type, OutFormat format) {
    const u64 pixels = pixel_count(width, height);
    const u64 raw = image_bytes(width, height, type);
    const bool alpha = has_alpha(type);
    // Transparent pixels go onto white for formats without alpha: 8-bit RGBA, then RGB.
    const u64 flattened =
        alpha ? add(converted_bytes(width, height, type, PixelType::Rgba8), mul(pixels, 3)) : 0;
    switch (format) {
        case OutFormat::Png:
            return raw;
        case OutFormat::Jpg: {
            const u64 eight_bit = alpha                     ? flattened
                                  : channel_bytes(type) > 1 ? mul(pixels, is_grey(type) ? 1 : 3)
                                                            : 0;
            return add(eight_bit, mul(pixels, 3) / 2);
        }
        case OutFormat::WebP:
            // 8-bit RGBA, then libwebp's planes and its output, then the bytes handed on.
            return add(converted_bytes(width, height, type, PixelType::Rgba8), mul(pixels, 6));
        case OutFormat::Bmp:
            return add(alpha ? flattened : converted_bytes(width, height, type, PixelType::Rgb8),
                       mul(pixels, 6));
        case OutFormat::Tiff:
            return add(raw, raw / 2);
        case OutFormat::Gif:
            return add(flattened, mul(pixels, 3));
    }
    return raw;
}

// The format a file is written in when it keeps its source's format; PNG's estimate for one
// that cannot be written (it fails after the same work).
OutFormat own_format(const SourceShape& s) {
    try {
        return parse_out_format(s.format);
    } catch (const Error&) {
        return OutFormat::Png;
    }
}

// Decoding, making one image of width × height in the decoded type, and encoding it.
u64 transform_bytes(const SourceShape& s, u64 made, std::uint32_t width, std::uint32_t height,
                    OutFormat format) {
    return add(decoded_bytes(s), made, encoded_bytes(width, height, s.pixels, format));
}

u64 resized_bytes(const SourceShape& s, const std::optional<ResizeSpec>& spec, OutFormat format) {
    const std::optional<TargetSize> target =
        spec ? target_size(*spec, s.width, s.height) : std::nullopt;
    if (!target) return transform_bytes(s, 0, s.width, s.height, format);
    return transform_bytes(s, resample_bytes(s, target->width, target->height), target->width,
                           target->height, format);
}

// An image drawn on: 8-bit RGBA, and the text's mask and coloured layer, of about the text's
// length in characters by its pixel size in each direction.
u64 text_layer_bytes(std::uint32_t height, const TextWatermark& text) {
    const u64 px = text.font_size ? *text.font_size : std::clamp(height / 26, 14u, 120u);
    const u64 characters = std::max<std::size_t>(1, text.text.size());
    return mul(mul(mul(characters, px), add(px, px / 2)), 5);
}

u64 logo_layer_bytes(const std::optional<SourceShape>& logo) {
    if (!logo) return kMax;
    // Decoded, shrunk and made 8-bit RGBA at most at its own size.
    return add(decoded_bytes(*logo), image_bytes(logo->width, logo->height, PixelType::Rgba8),
               image_bytes(logo->width, logo->height, PixelType::Rgba8));
}

}  // namespace

SourceShape source_shape(const std::filesystem::path& source) {
    const ProbeInfo probe = probe_image(source);
    SourceShape shape{probe.format, probe.bytes, probe.width, probe.height,
                      widest_pixels(probe.format)};
    if (probe.format != "png" && probe.format != "tiff") return shape;
    try {
        io::InputFile in = io::InputFile::open(source);
        const std::optional<PixelType> pixels =
            probe.format == "png" ? png_pixels(in) : tiff_pixels(in);
        if (pixels) shape.pixels = *pixels;
    } catch (const std::exception&) {
        // The widest type then.
    }
    return shape;
}

std::uint64_t convert_work_bytes(const SourceShape& source, const ConvertParams& params) {
    return resized_bytes(source, params.resize, params.format);
}

std::uint64_t compress_work_bytes(const SourceShape& source, const CompressParams& params) {
    // The file is held whole from the start, next to all the rest.
    std::optional<ResizeSpec> downsize;
    if (source.format == "png" && params.png_downsize) {
        downsize = ResizeSpec{ResizeMode::MaxSide, 1920, 0};
    }
    return add(source.file_bytes, resized_bytes(source, downsize, own_format(source)));
}

std::uint64_t resize_work_bytes(const SourceShape& source, const ResizeSpec& spec) {
    return resized_bytes(source, spec, own_format(source));
}

std::uint64_t rotate_work_bytes(const SourceShape& source) {
    // The turned copy has the source's pixels, whichever way round.
    return transform_bytes(source, image_bytes(source.width, source.height, source.pixels),
                           source.width, source.height, own_format(source));
}

std::uint64_t flip_work_bytes(const SourceShape& source) {
    return transform_bytes(source, 0, source.width, source.height, own_format(source));
}

std::uint64_t crop_work_bytes(const SourceShape& source, std::uint32_t x, std::uint32_t y,
                              std::uint32_t width, std::uint32_t height) {
    const std::uint32_t w = x < source.width ? std::min(width, source.width - x) : 0;
    const std::uint32_t h = y < source.height ? std::min(height, source.height - y) : 0;
    return transform_bytes(source, image_bytes(w, h, source.pixels), w, h, own_format(source));
}

std::uint64_t exif_strip_work_bytes(const SourceShape& source) {
    return flip_work_bytes(source);
}

std::uint64_t watermark_work_bytes(const SourceShape& source,
                                   const std::optional<TextWatermark>& text,
                                   const std::optional<LogoWatermark>& logo,
                                   const std::optional<SourceShape>& logo_shape) {
    const std::uint32_t w = source.width, h = source.height;
    u64 layers = 0;
    if (text) layers = add(layers, text_layer_bytes(h, *text));
    if (logo) layers = add(layers, logo_layer_bytes(logo_shape));
    // Drawn on as 8-bit RGBA, a copy unless it decoded so.
    return add(decoded_bytes(source), converted_bytes(w, h, source.pixels, PixelType::Rgba8),
               layers, encoded_bytes(w, h, PixelType::Rgba8, own_format(source)));
}

std::uint64_t split_work_bytes(const SourceShape& source, bool by_count, std::uint32_t value) {
    const std::uint32_t w = source.width, h = source.height;
    const std::uint32_t count = by_count ? std::clamp<std::uint32_t>(value, 2, 100) : 1;
    const std::uint32_t strip =
        by_count ? h / count + (h % count != 0) : std::min(std::max(value, 16u), h);
    // 8-bit RGBA, one strip at a time, and the encoded strips held together: about the whole
    // picture encoded.
    const OutFormat format = own_format(source);
    return add(decoded_bytes(source), converted_bytes(w, h, source.pixels, PixelType::Rgba8),
               image_bytes(w, strip, PixelType::Rgba8),
               encoded_bytes(w, strip, PixelType::Rgba8, format),
               encoded_bytes(w, h, PixelType::Rgba8, format));
}

std::uint64_t grid_cut_work_bytes(const SourceShape& source) {
    const std::uint32_t w = source.width, h = source.height;
    const std::uint32_t cw = w / 3 + 2, ch = h / 3 + 2;
    const OutFormat format = own_format(source);
    return add(decoded_bytes(source), converted_bytes(w, h, source.pixels, PixelType::Rgba8),
               image_bytes(cw, ch, PixelType::Rgba8),
               encoded_bytes(cw, ch, PixelType::Rgba8, format),
               encoded_bytes(w, h, PixelType::Rgba8, format));
}

std::uint64_t batch_image_work_bytes(const SourceShape& source, const BatchParams& params,
                                     const std::optional<TextWatermark>& watermark) {
    std::uint32_t w = source.width, h = source.height;
    u64 made = 0;
    if (params.max_side) {
        if (auto target = target_size({ResizeMode::MaxSide, *params.max_side, 0}, w, h)) {
            made = resample_bytes(source, target->width, target->height);
            w = target->width;
            h = target->height;
        }
    }
    PixelType type = source.pixels;
    if (watermark) {
        made = add(made, converted_bytes(w, h, type, PixelType::Rgba8),
                   text_layer_bytes(h, *watermark));
        type = PixelType::Rgba8;
    }
    const OutFormat format = params.format ? *params.format : own_format(source);
    return add(decoded_bytes(source), made, encoded_bytes(w, h, type, format));
}

std::uint64_t pdf_page_work_bytes(const SourceShape& source) {
    // Read whole first. A JPEG is mostly embedded as it is, but one that is not (four
    // components) is decoded like any other image: 8-bit RGB (through RGBA when it has alpha)
    // and its zlib stream.
    const std::uint32_t w = source.width, h = source.height;
    const u64 rgb = image_bytes(w, h, PixelType::Rgb8);
    const u64 decoded =
        add(decoded_bytes(source),
            has_alpha(source.pixels) ? converted_bytes(w, h, source.pixels, PixelType::Rgba8) : 0,
            rgb, rgb);
    return std::max(source.file_bytes, decoded);
}

std::uint64_t stitch_source_work_bytes(const SourceShape& source) {
    return decoded_bytes(source);
}

}  // namespace pixmarl
