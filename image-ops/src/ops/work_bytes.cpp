// Memory estimates of the per-file operations, mirroring what each one holds at once: the
// decoded source, the images it makes, what the encoder converts and keeps, and its output. The
// sums are of everything an operation may hold, a little above what it holds at its peak.
#include "pixmarl/work_bytes.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "format/image_limits.hpp"
#include "format/orientation.hpp"
#include "pixmarl/format.hpp"
#include "pixmarl/resize.hpp"
#include "util/file_io.hpp"
#include "util/file_reads.hpp"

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

// JPEG: whether the frame is progressive (its decoder then holds every coefficient), from the
// markers before the first scan. A frame header not found among them counts as progressive.
bool jpeg_progressive(io::InputFile& in) {
    std::uint64_t p = 2;
    for (int step = 0; step < 256; ++step) {
        std::array<std::uint8_t, 4> at{};
        in.seek(p);
        if (in.read(at.data(), at.size()) != at.size() || at[0] != 0xFF) return true;
        const std::uint8_t marker = at[1];
        if (marker == 0xFF) {
            ++p;
        } else if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            p += 2;
        } else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                   marker != 0xCC) {
            return (marker & 0x03) == 0x02;  // SOF2, SOF6, SOF10, SOF14
        } else if (marker == 0xDA) {
            return true;
        } else {
            p += 2 + (std::uint64_t{at[2]} << 8 | at[3]);
        }
    }
    return true;
}

// The widest pixel type each format's decoder gives.
PixelType widest_pixels(const std::string& format) {
    if (format == "jpg") return PixelType::Rgb8;
    if (format == "webp" || format == "gif" || format == "bmp") return PixelType::Rgba8;
    if (format == "tiff") return PixelType::Rgba32F;
    return PixelType::Rgba16;  // PNG, and the other formats (PNM up to 16-bit RGBA)
}

// --- What the steps hold ---------------------------------------------------------------------
// An operation works in steps (decode, make an image, encode), each holding what the step
// before it made and what it makes itself; its peak is that of its largest step.

// The decoded source. Decoding never allocates more than the decode limit, beside what the
// decoder keeps: a progressive JPEG's coefficients (up to twice the pixels), a TIFF's strips, a
// GIF's frames, a lossless WebP's ARGB copy.
u64 decoded_bytes(const SourceShape& s) {
    return std::min(image_bytes(s.width, s.height, s.pixels), kDecodeLimitBytes);
}

u64 decoding_bytes(const SourceShape& s) {
    const u64 pixels = decoded_bytes(s);
    u64 decoding = pixels;
    if (s.format == "jpg") {
        decoding = s.progressive ? add(pixels, pixels, pixels) : pixels;
    } else if (s.format == "tiff" || s.format == "gif" || s.format == "webp") {
        decoding = add(pixels, pixels);
    }
    // A picture stored sideways is turned into a copy of its own size, next to the decoded one.
    return s.turned ? std::max(decoding, add(pixels, pixels)) : decoding;
}

// An image an operation creates, which fails before allocating beyond the created limit.
u64 created_bytes(std::uint32_t width, std::uint32_t height, PixelType type) {
    return std::min(image_bytes(width, height, type), created_image_limit_bytes());
}

// Resampling to width × height: the target, and the full intermediate of the horizontal pass
// when the resampler runs that pass first (as it decides, by the work of either order).
u64 resampled_bytes(std::uint32_t in_w, std::uint32_t in_h, PixelType type, std::uint32_t w,
                    std::uint32_t h) {
    const u64 target = created_bytes(w, h, type);
    if (in_w == w || in_h == h) return target;
    auto taps = [](double in, double out) { return in > out ? 6 * in / out + 2 : 7.0; };
    const double tx = taps(in_w, w), ty = taps(in_h, h);
    const double vertical_first = double(in_w) * h * ty + 1.5 * w * h * tx;
    const double horizontal_first = 1.5 * w * in_h * tx + double(w) * h * ty;
    if (vertical_first <= horizontal_first) return target;
    const u64 middle = mul(pixel_count(w, in_h), 4 * channel_count(type));
    return add(target, std::min(middle, created_image_limit_bytes()));
}

// What encoding width × height pixels of `type` holds beside the image: the conversions the
// format's rules make, the encoder's own memory, and the encoded bytes as they grow in memory
// (held files are encoded into memory; the file whose turn has come streams to the disk, so
// this is more than it needs).
u64 encoding_bytes(std::uint32_t width, std::uint32_t height, PixelType type, OutFormat format) {
    const u64 pixels = pixel_count(width, height);
    const u64 rgb = mul(pixels, 3);
    const bool alpha = has_alpha(type);
    // Transparent pixels go onto white for formats without alpha: 8-bit RGBA, then RGB.
    const u64 flattened = alpha ? add(type == PixelType::Rgba8 ? 0 : mul(pixels, 4), rgb) : 0;
    switch (format) {
        case OutFormat::Png:
            return image_bytes(width, height, type);
        case OutFormat::Jpg: {
            const u64 eight_bit = alpha                      ? flattened
                                  : channel_bytes(type) == 1 ? 0
                                  : is_grey(type)            ? pixels
                                                             : rgb;
            return add(eight_bit, rgb / 2);
        }
        case OutFormat::WebP:
            // 8-bit RGBA, then libwebp's planes, tokens and output, and the bytes handed on.
            return add(type == PixelType::Rgba8 ? 0 : mul(pixels, 4), mul(pixels, 4));
        case OutFormat::Bmp: {
            const u64 converted = alpha                                              ? flattened
                                  : type == PixelType::Rgb8 || type == PixelType::L8 ? 0
                                                                                     : rgb;
            return add(converted, mul(pixels, is_grey(type) && !alpha ? 2 : 5));
        }
        case OutFormat::Tiff: {
            const u64 raw = image_bytes(width, height, type);
            return add(raw, raw / 2);
        }
        case OutFormat::Gif:
            return add(flattened, mul(pixels, 2));
    }
    return image_bytes(width, height, type);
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

// Decoding, then making `made` bytes from the decoded image, then encoding an image of
// width × height in the decoded type (the made one, or the decoded one when nothing is made).
u64 transform_bytes(const SourceShape& s, u64 made, std::uint32_t width, std::uint32_t height,
                    OutFormat format) {
    const u64 result = made != 0 ? made : decoded_bytes(s);
    return std::max({decoding_bytes(s), add(decoded_bytes(s), made),
                     add(result, encoding_bytes(width, height, s.pixels, format))});
}

u64 resized_bytes(const SourceShape& s, const std::optional<ResizeSpec>& spec, OutFormat format) {
    const std::optional<TargetSize> target =
        spec ? target_size(*spec, s.width, s.height) : std::nullopt;
    if (!target) return transform_bytes(s, 0, s.width, s.height, format);
    return transform_bytes(
        s, resampled_bytes(s.width, s.height, s.pixels, target->width, target->height),
        target->width, target->height, format);
}

// A text watermark's layers: the mask and its coloured copy, about the text's length in
// characters times the pixel size wide and one and a half pixel sizes high.
u64 text_layer_bytes(std::uint32_t height, const TextWatermark& text) {
    const u64 px = text.font_size ? *text.font_size : std::clamp(height / 26, 14u, 120u);
    const u64 characters = std::max<std::size_t>(1, text.text.size());
    return mul(mul(mul(characters, px), add(px, px / 2)), 5);
}

// A logo: read once, decoded, shrunk and made 8-bit RGBA, each at most at its own size.
u64 logo_layer_bytes(const std::optional<SourceShape>& logo) {
    if (!logo) return kMax;
    const u64 rgba = image_bytes(logo->width, logo->height, PixelType::Rgba8);
    return add(reading_bytes(*logo), decoding_bytes(*logo), rgba, rgba);
}

// Drawing on the decoded image (made 8-bit RGBA) with `layers`, then encoding it.
u64 drawn_bytes(const SourceShape& s, std::uint32_t w, std::uint32_t h, PixelType type, u64 image,
                u64 layers, OutFormat format) {
    const u64 rgba = image_bytes(w, h, PixelType::Rgba8);
    const u64 canvas = type == PixelType::Rgba8 ? image : add(image, rgba);
    return std::max({decoding_bytes(s), add(canvas, layers),
                     add(rgba, encoding_bytes(w, h, PixelType::Rgba8, format))});
}

// Splitting into pieces of 8-bit RGBA, each piece encoded and held; the pieces held together are
// about the whole picture encoded.
u64 pieces_bytes(const SourceShape& s, std::uint32_t piece_w, std::uint32_t piece_h) {
    const std::uint32_t w = s.width, h = s.height;
    const OutFormat format = own_format(s);
    const u64 rgba = image_bytes(w, h, PixelType::Rgba8);
    const u64 converting = s.pixels == PixelType::Rgba8 ? 0 : decoded_bytes(s);
    const u64 piece = image_bytes(piece_w, piece_h, PixelType::Rgba8);
    return std::max(
        decoding_bytes(s),
        add(rgba, converting, piece, encoding_bytes(piece_w, piece_h, PixelType::Rgba8, format),
            encoding_bytes(w, h, PixelType::Rgba8, format) / 2));
}

}  // namespace

SourceShape source_shape(const std::filesystem::path& source) {
    const ProbeInfo probe = probe_image(source);
    SourceShape shape{probe.format, probe.bytes, probe.width, probe.height,
                      widest_pixels(probe.format)};
    const bool has_exif = probe.format == "png" || probe.format == "tiff" ||
                          probe.format == "jpg" || probe.format == "webp";
    if (!has_exif) return shape;
    try {
        io::InputFile in = io::InputFile::open(source);
        if (probe.format == "jpg") {
            shape.progressive = jpeg_progressive(in);
        } else if (probe.format == "png" || probe.format == "tiff") {
            if (auto pixels = probe.format == "png" ? png_pixels(in) : tiff_pixels(in)) {
                shape.pixels = *pixels;
            }
        }
        in.seek(0);
        shape.turned = orientation_swaps_sides(read_orientation(in));
    } catch (const std::exception&) {
        // The widest case then.
        shape.turned = true;
    }
    return shape;
}

std::uint64_t reading_bytes(const SourceShape& source) {
    return source.file_bytes <= io::ReadRecord::kWholeReadLimit ? source.file_bytes : kMax;
}

std::uint64_t add_bytes(std::uint64_t a, std::uint64_t b) {
    return add(a, b);
}

std::uint64_t convert_work_bytes(const SourceShape& source, const ConvertParams& params) {
    return resized_bytes(source, params.resize, params.format);
}

std::uint64_t compress_work_bytes(const SourceShape& source, const CompressParams& params) {
    // A copy of the file, kept when re-encoding does not make it smaller.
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
    return transform_bytes(source, decoded_bytes(source), source.width, source.height,
                           own_format(source));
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
    u64 layers = 0;
    if (text) layers = add(layers, text_layer_bytes(source.height, *text));
    if (logo) layers = add(layers, logo_layer_bytes(logo_shape));
    return drawn_bytes(source, source.width, source.height, source.pixels, decoded_bytes(source),
                       layers, own_format(source));
}

std::uint64_t split_work_bytes(const SourceShape& source, bool by_count, std::uint32_t value) {
    const std::uint32_t h = source.height;
    const std::uint32_t count = by_count ? std::clamp<std::uint32_t>(value, 2, 100) : 1;
    const std::uint32_t strip =
        by_count ? h / count + (h % count != 0) : std::min(std::max(value, 16u), h);
    return pieces_bytes(source, source.width, strip);
}

std::uint64_t grid_cut_work_bytes(const SourceShape& source) {
    return pieces_bytes(source, source.width / 3 + 2, source.height / 3 + 2);
}

std::uint64_t batch_image_work_bytes(const SourceShape& source, const BatchParams& params,
                                     const std::optional<TextWatermark>& watermark) {
    std::uint32_t w = source.width, h = source.height;
    u64 image = decoded_bytes(source);
    u64 steps = decoding_bytes(source);
    if (params.max_side) {
        if (auto target = target_size({ResizeMode::MaxSide, *params.max_side, 0}, w, h)) {
            const u64 resampled =
                resampled_bytes(w, h, source.pixels, target->width, target->height);
            steps = std::max(steps, add(image, resampled));
            w = target->width;
            h = target->height;
            image = created_bytes(w, h, source.pixels);
        }
    }
    const OutFormat format = params.format ? *params.format : own_format(source);
    if (!watermark) {
        return std::max(steps, add(image, encoding_bytes(w, h, source.pixels, format)));
    }
    return std::max(steps, drawn_bytes(source, w, h, source.pixels, image,
                                       text_layer_bytes(h, *watermark), format));
}

std::uint64_t pdf_page_work_bytes(const SourceShape& source) {
    // A JPEG is mostly embedded as it was read, but one that is not (four components) is decoded
    // like any other image: 8-bit RGB (through RGBA when it has alpha) and its zlib stream.
    const std::uint32_t w = source.width, h = source.height;
    const u64 rgb = image_bytes(w, h, PixelType::Rgb8);
    const u64 flattening = has_alpha(source.pixels) && source.pixels != PixelType::Rgba8
                               ? image_bytes(w, h, PixelType::Rgba8)
                               : 0;
    return std::max(decoding_bytes(source), add(decoded_bytes(source), flattening, rgb, rgb));
}

std::uint64_t stitch_source_work_bytes(const SourceShape& source) {
    return decoding_bytes(source);
}

}  // namespace pixmarl
