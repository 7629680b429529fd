#include "format/dib.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "format/codec.hpp"
#include "pixmarl/error.hpp"
#include "util/thread_pool.hpp"

namespace pixmarl::codec {
namespace {

constexpr std::uint32_t kRgb = 0;
constexpr std::uint32_t kRle8 = 1;
constexpr std::uint32_t kRle4 = 2;
constexpr std::uint32_t kBitfields = 3;
constexpr std::uint32_t kAlphaBitfields = 6;

// Pixels unpacked per block; a multiple of 8 so that every block starts on a byte.
constexpr std::uint32_t kBlockPixels = 2048;

bool known_header_size(std::uint32_t size) {
    // Core (OS/2 1.x), info, its two mask extensions, OS/2 2.x, V4 and V5.
    switch (size) {
        case 12:
        case 40:
        case 52:
        case 56:
        case 64:
        case 108:
        case 124:
            return true;
        default:
            return false;
    }
}

void check_layout(const DibInfo& info, DibUse use, bool os2) {
    const std::uint16_t bits = info.bit_count;
    switch (info.compression) {
        case kRgb:
            if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 &&
                bits != 32) {
                throw Error("unsupported BMP bit count");
            }
            return;
        case kRle8:
        case kRle4:
            if (bits != (info.compression == kRle8 ? 8 : 4)) throw Error("bad BMP RLE bit count");
            // Run-length rows are defined bottom-up only, and icons carry no compressed rows.
            if (info.top_down || use == DibUse::Icon) throw Error("unsupported BMP RLE layout");
            return;
        case kBitfields:
        case kAlphaBitfields:
            // OS/2 2.x uses these numbers for Huffman and RLE24, which are not supported.
            if (os2 || (bits != 16 && bits != 32)) throw Error("unsupported BMP compression");
            return;
        default:
            throw Error("unsupported BMP compression");
    }
}

}  // namespace

DibInfo read_dib_info(ByteReader& r, DibUse use) {
    DibInfo info;
    const std::uint64_t start = r.tell();
    const std::uint32_t header_size = r.u32le();
    if (!known_header_size(header_size)) throw Error("unsupported BMP header");

    std::int64_t height = 0;
    std::uint32_t colors_used = 0;
    unsigned palette_entry_size = 4;
    if (header_size == 12) {
        info.width = r.u16le();
        height = r.u16le();
        r.u16le();  // planes
        info.bit_count = r.u16le();
        palette_entry_size = 3;
    } else {
        const std::int32_t width = r.i32le();
        height = r.i32le();
        r.u16le();  // planes
        info.bit_count = r.u16le();
        info.compression = r.u32le();
        r.skip(12);  // image size, resolution
        colors_used = r.u32le();
        if (width <= 0) throw Error("bad BMP width");
        info.width = static_cast<std::uint32_t>(width);
        if (header_size >= 52) {
            r.seek(start + 40);
            for (unsigned c = 0; c < (header_size >= 56 ? 4u : 3u); ++c) info.masks[c] = r.u32le();
        }
    }
    r.seek(start + header_size);
    if (header_size == 40 && info.compression == kBitfields) {
        for (unsigned c = 0; c < 3; ++c) info.masks[c] = r.u32le();
    } else if (header_size == 40 && info.compression == kAlphaBitfields) {
        for (unsigned c = 0; c < 4; ++c) info.masks[c] = r.u32le();
    }

    if (height < 0) {
        info.top_down = true;
        height = -height;
    }
    if (use == DibUse::Icon) height /= 2;  // the colour rows and the AND mask rows
    if (info.width == 0 || height == 0) throw Error("bad BMP size");
    info.height = static_cast<std::uint32_t>(height);
    check_layout(info, use, header_size == 64);

    // The masks of the header count only for the bit-field compressions; plain 16 and 32 bits
    // have fixed layouts without alpha, except that a 32-bit icon entry carries alpha.
    if (info.compression == kRgb) {
        info.masks = {};
        if (info.bit_count == 16) info.masks = {0x7c00, 0x03e0, 0x001f, 0};
        if (info.bit_count == 32) {
            info.masks = {0xff0000, 0xff00, 0xff, use == DibUse::Icon ? 0xff000000u : 0u};
        }
    } else if (info.compression == kBitfields && header_size < 56) {
        info.masks[3] = 0;
    }

    // Palette: only indexed pixels use one; the entries in the file tell where it ends.
    const std::uint64_t palette_start = r.tell();
    std::uint64_t entries = colors_used;
    if (info.bit_count <= 8) {
        const std::uint32_t full = 1u << info.bit_count;
        if (entries == 0) entries = full;
        const auto used = static_cast<std::uint32_t>(std::min<std::uint64_t>(entries, full));
        for (std::uint32_t i = 0; i < used; ++i) {
            std::uint8_t bgr[4];
            r.read(bgr, palette_entry_size);
            info.palette[i] = {bgr[2], bgr[1], bgr[0]};
        }
    }
    info.end_of_header = palette_start + entries * palette_entry_size;
    return info;
}

namespace {

// One channel of a bit-field pixel, scaled to 8 bits.
struct Field {
    std::uint32_t mask = 0;
    unsigned shift = 0;
    std::uint64_t max = 0;
    std::array<std::uint8_t, 256> scale{};  // for fields of up to 8 bits

    explicit Field(std::uint32_t m) : mask(m) {
        if (mask == 0) return;
        shift = static_cast<unsigned>(std::countr_zero(mask));
        const unsigned bits = 32 - static_cast<unsigned>(std::countl_zero(mask)) - shift;
        max = (std::uint64_t{1} << bits) - 1;
        if (max <= 255) {
            for (std::uint64_t v = 0; v <= max; ++v) scale[v] = to8(v);
        }
    }

    std::uint8_t to8(std::uint64_t v) const {
        return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
    }

    std::uint8_t get(std::uint32_t pixel) const {
        if (mask == 0) return 0;
        const std::uint32_t v = (pixel & mask) >> shift;
        return max <= 255 ? scale[v] : to8(v);
    }
};

class Unpacker {
  public:
    Unpacker(const DibInfo& info, unsigned channels)
        : info_(info),
          channels_(channels),
          fields_{Field(info.masks[0]), Field(info.masks[1]), Field(info.masks[2]),
                  Field(info.masks[3])} {}

    // `count` pixels from `src` (starting on a byte) into `dst` with 3 or 4 channels.
    void unpack(const std::uint8_t* src, std::uint32_t count, std::uint8_t* dst) const {
        const unsigned bits = info_.bit_count;
        const unsigned ch = channels_;
        if (bits <= 8) {
            const unsigned per_byte = 8 / bits;
            const unsigned index_mask = (1u << bits) - 1;
            for (std::uint32_t x = 0; x < count; ++x, dst += ch) {
                const unsigned shift = 8 - bits * (x % per_byte + 1);
                const auto& rgb = info_.palette[(src[x / per_byte] >> shift) & index_mask];
                dst[0] = rgb[0];
                dst[1] = rgb[1];
                dst[2] = rgb[2];
                if (ch == 4) dst[3] = 255;
            }
        } else if (bits == 24) {
            for (std::uint32_t x = 0; x < count; ++x, src += 3, dst += ch) {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
                if (ch == 4) dst[3] = 255;
            }
        } else {
            const unsigned step = bits / 8;
            for (std::uint32_t x = 0; x < count; ++x, src += step, dst += ch) {
                std::uint32_t v = src[0] | std::uint32_t{src[1]} << 8;
                if (step == 4) v |= std::uint32_t{src[2]} << 16 | std::uint32_t{src[3]} << 24;
                dst[0] = fields_[0].get(v);
                dst[1] = fields_[1].get(v);
                dst[2] = fields_[2].get(v);
                if (ch == 4) dst[3] = fields_[3].get(v);
            }
        }
    }

    std::uint8_t alpha(const std::uint8_t* src, std::uint32_t x) const {
        const unsigned step = info_.bit_count / 8;
        src += std::size_t{x} * step;
        std::uint32_t v = src[0] | std::uint32_t{src[1]} << 8;
        if (step == 4) v |= std::uint32_t{src[2]} << 16 | std::uint32_t{src[3]} << 24;
        return fields_[3].get(v);
    }

  private:
    const DibInfo& info_;
    unsigned channels_;
    Field fields_[4];
};

std::uint64_t row_stride(std::uint32_t width, unsigned bits) {
    return (std::uint64_t{width} * bits + 31) / 32 * 4;
}

// Calls visit(file_row, first_pixel, count, bytes) for every block of every stored row.
template <typename Visit>
void for_each_block(ByteReader& r, std::uint64_t offset, std::uint32_t width, std::uint32_t height,
                    unsigned bits, Visit visit) {
    const std::uint64_t stride = row_stride(width, bits);
    std::uint8_t block[kBlockPixels * 4];
    for (std::uint32_t row = 0; row < height; ++row) {
        util::yield_to_turn();
        r.seek(offset + row * stride);
        for (std::uint32_t x = 0; x < width; x += kBlockPixels) {
            const std::uint32_t count = std::min(kBlockPixels, width - x);
            r.read(block, (std::size_t{count} * bits + 7) / 8);
            if (!visit(row, x, count, block)) return;
        }
    }
}

// The rows must all be in the file before anything is allocated for them. The last row may
// lack its padding.
void check_rows_present(ByteReader& r, std::uint64_t offset, std::uint32_t width,
                        std::uint32_t height, unsigned bits) {
    const std::uint64_t need =
        row_stride(width, bits) * (height - 1) + (std::uint64_t{width} * bits + 7) / 8;
    if (offset > r.size() || need > r.size() - offset) throw_truncated();
}

bool any_alpha(ByteReader& r, const DibInfo& info, std::uint64_t offset, const Unpacker& unpacker) {
    bool found = false;
    for_each_block(
        r, offset, info.width, info.height, info.bit_count,
        [&](std::uint32_t, std::uint32_t, std::uint32_t count, const std::uint8_t* block) {
            for (std::uint32_t x = 0; x < count && !found; ++x) {
                found = unpacker.alpha(block, x) != 0;
            }
            return !found;
        });
    return found;
}

Image decode_rows(ByteReader& r, const DibInfo& info, std::uint64_t offset, PixelType type) {
    Image image = new_decoded_image(info.width, info.height, type);
    const unsigned channels = channel_count(type);
    const Unpacker unpacker(info, channels);
    for_each_block(
        r, offset, info.width, info.height, info.bit_count,
        [&](std::uint32_t row, std::uint32_t x, std::uint32_t count, const std::uint8_t* block) {
            const std::uint32_t y = info.top_down ? row : info.height - 1 - row;
            unpacker.unpack(block, count, image.row(y) + std::size_t{x} * channels);
            return true;
        });
    return image;
}

// Walks a run-length stream, calling put(x, file_row, index) for every pixel inside the
// picture. Ends at the end-of-bitmap code or once every row is passed; a stream that stops
// before either is truncated. Pixels the stream skips keep their value.
template <typename Put>
void walk_rle(ByteReader& r, const DibInfo& info, Put put) {
    const bool rle4 = info.compression == kRle4;
    const std::uint32_t width = info.width;
    std::uint32_t x = 0;
    std::uint32_t row = 0;
    while (row < info.height) {
        const std::uint8_t count = r.u8();
        const std::uint8_t value = r.u8();
        if (count > 0) {
            for (unsigned i = 0; i < count && x < width; ++i, ++x) {
                put(x, row, rle4 ? (i % 2 == 0 ? value >> 4 : value & 15) : value);
            }
            continue;
        }
        switch (value) {
            case 0:  // end of line
                x = 0;
                ++row;
                break;
            case 1:
                return;  // end of bitmap
            case 2: {    // move right and up
                const std::uint8_t dx = r.u8();
                const std::uint8_t dy = r.u8();
                x = static_cast<std::uint32_t>(
                    std::min<std::uint64_t>(std::uint64_t{x} + dx, width));
                row = static_cast<std::uint32_t>(
                    std::min<std::uint64_t>(std::uint64_t{row} + dy, info.height));
                break;
            }
            default: {  // `value` literal pixels, padded to an even number of bytes
                const unsigned bytes = rle4 ? (value + 1u) / 2 : value;
                std::uint8_t literal[256];
                r.read(literal, bytes);
                for (unsigned i = 0; i < value && x < width; ++i, ++x) {
                    const std::uint8_t b = literal[rle4 ? i / 2 : i];
                    put(x, row, rle4 ? (i % 2 == 0 ? b >> 4 : b & 15) : b);
                }
                if (bytes % 2 != 0) r.skip(1);
                break;
            }
        }
    }
}

Image decode_rle(ByteReader& r, const DibInfo& info, std::uint64_t offset) {
    // A dry run first: a broken or cut stream fails before the pixels are allocated. Skipped
    // pixels are black.
    r.seek(offset);
    walk_rle(r, info, [](std::uint32_t, std::uint32_t, unsigned) {});
    Image image = new_decoded_image(info.width, info.height, PixelType::Rgb8);
    std::memset(image.data(), 0, image.byte_size());
    r.seek(offset);
    walk_rle(r, info, [&](std::uint32_t x, std::uint32_t row, unsigned index) {
        std::uint8_t* px = image.row(info.height - 1 - row) + std::size_t{x} * 3;
        std::memcpy(px, info.palette[index].data(), 3);
    });
    return image;
}

// An icon's AND mask: a set bit makes the pixel transparent.
void apply_and_mask(ByteReader& r, const DibInfo& info, std::uint64_t offset, Image& image) {
    check_rows_present(r, offset, info.width, info.height, 1);
    for_each_block(
        r, offset, info.width, info.height, 1,
        [&](std::uint32_t row, std::uint32_t x0, std::uint32_t count, const std::uint8_t* block) {
            const std::uint32_t y = info.top_down ? row : info.height - 1 - row;
            std::uint8_t* px = image.row(y) + std::size_t{x0} * 4;
            for (std::uint32_t x = 0; x < count; ++x) {
                const bool transparent = (block[x / 8] >> (7 - x % 8)) & 1;
                px[std::size_t{x} * 4 + 3] = transparent ? 0 : 255;
            }
            return true;
        });
}

bool alpha_all_zero(const Image& image) {
    for (std::uint32_t y = 0; y < image.height(); ++y) {
        const std::uint8_t* px = image.row(y);
        for (std::uint32_t x = 0; x < image.width(); ++x) {
            if (px[std::size_t{x} * 4 + 3] != 0) return false;
        }
    }
    return true;
}

}  // namespace

Image decode_dib_pixels(ByteReader& r, const DibInfo& info, std::uint64_t offset, DibUse use) {
    if (info.compression == kRle8 || info.compression == kRle4) return decode_rle(r, info, offset);

    check_rows_present(r, offset, info.width, info.height, info.bit_count);
    if (use == DibUse::Icon) {
        Image image = decode_rows(r, info, offset, PixelType::Rgba8);
        if (info.bit_count != 32 || alpha_all_zero(image)) {
            const std::uint64_t mask_offset =
                offset + row_stride(info.width, info.bit_count) * info.height;
            apply_and_mask(r, info, mask_offset, image);
        }
        return image;
    }
    // Some writers declare an alpha mask and leave every alpha at 0: that is no alpha channel.
    // The size check comes first so that the scan never runs for a picture that cannot open.
    if (image_byte_size(info.width, info.height, PixelType::Rgb8) > kDecodeLimitBytes) {
        throw Error("memory limit exceeded");
    }
    bool alpha = false;
    if (info.masks[3] != 0) alpha = any_alpha(r, info, offset, Unpacker(info, 4));
    return decode_rows(r, info, offset, alpha ? PixelType::Rgba8 : PixelType::Rgb8);
}

}  // namespace pixmarl::codec
