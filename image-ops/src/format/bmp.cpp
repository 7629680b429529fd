// BMP: the file header in front of a device-independent bitmap (dib.cpp), and the writer:
// 8-bit grey with a grey palette or 24-bit RGB, bottom-up rows padded to 4 bytes.
#include <cstring>
#include <limits>
#include <vector>

#include "format/codec.hpp"
#include "format/dib.hpp"
#include "util/thread_pool.hpp"

namespace pixmarl::codec {
namespace {

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;

struct BmpHeaders {
    DibInfo dib;
    std::uint64_t pixel_offset = 0;
};

BmpHeaders read_headers(ByteReader& r) {
    std::uint8_t magic[2];
    r.read(magic, 2);
    if (magic[0] != 'B' || magic[1] != 'M') throw Error("not a BMP file");
    r.skip(8);  // file size and reserved words, which writers often get wrong
    const std::uint32_t pixel_offset = r.u32le();
    BmpHeaders headers;
    headers.dib = read_dib_info(r, DibUse::File);
    // Some writers leave the offset at 0; the pixels then follow the palette.
    headers.pixel_offset = pixel_offset != 0 ? pixel_offset : headers.dib.end_of_header;
    return headers;
}

void put16(std::uint8_t* at, std::uint32_t v) {
    at[0] = static_cast<std::uint8_t>(v);
    at[1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::uint8_t* at, std::uint32_t v) {
    put16(at, v);
    put16(at + 2, v >> 16);
}

}  // namespace

std::uint64_t bmp_file_bytes(std::uint32_t width, std::uint32_t height, bool grey) {
    const unsigned bits = grey ? 8 : 24;
    const std::uint32_t palette_bytes = grey ? 256 * 4 : 0;
    const std::uint64_t stride = (std::uint64_t{width} * bits + 31) / 32 * 4;
    const std::uint64_t header_bytes = kFileHeaderSize + kInfoHeaderSize + palette_bytes;
    if (height != 0 &&
        stride > (std::numeric_limits<std::uint64_t>::max() - header_bytes) / height) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return header_bytes + stride * height;
}

Image decode_bmp(io::InputFile& in) {
    ByteReader r(in);
    const BmpHeaders headers = read_headers(r);
    return decode_dib_pixels(r, headers.dib, headers.pixel_offset, DibUse::File);
}

Size bmp_size(io::InputFile& in) {
    ByteReader r(in);
    const BmpHeaders headers = read_headers(r);
    return {headers.dib.width, headers.dib.height};
}

void encode_bmp(const Image& image, io::ByteSink& out) {
    // An empty picture makes a file that readers refuse, so it is refused here like PNG does.
    if (image.width() == 0) throw Error("Zero width not allowed");
    if (image.height() == 0) throw Error("Zero height not allowed");

    // Deeper channels are reduced to 8 bits; a caller that skipped the alpha rule loses alpha.
    const bool grey = is_grey(image.type());
    const PixelType type = grey ? PixelType::L8 : PixelType::Rgb8;
    Image converted = image.type() == type ? Image() : convert_pixels(image, type);
    const Image& src = image.type() == type ? image : converted;

    const unsigned bits = grey ? 8 : 24;
    const std::uint32_t palette_bytes = grey ? 256 * 4 : 0;
    const std::uint64_t stride = (std::uint64_t{src.width()} * bits + 31) / 32 * 4;
    if (src.width() > kBmpMaxSide || src.height() > kBmpMaxSide ||
        bmp_file_bytes(src.width(), src.height(), grey) > kBmpMaxFileBytes) {
        throw Error("Image too large for BMP");
    }
    const std::uint64_t pixel_bytes = stride * src.height();
    const std::uint64_t offset = kFileHeaderSize + kInfoHeaderSize + palette_bytes;
    out.expect(offset + pixel_bytes);

    std::uint8_t header[kFileHeaderSize + kInfoHeaderSize] = {'B', 'M'};
    put32(header + 2, static_cast<std::uint32_t>(offset + pixel_bytes));
    put32(header + 10, static_cast<std::uint32_t>(offset));
    std::uint8_t* info = header + kFileHeaderSize;
    put32(info, kInfoHeaderSize);
    put32(info + 4, src.width());
    put32(info + 8, src.height());  // positive: rows stored bottom-up
    put16(info + 12, 1);            // planes
    put16(info + 14, bits);
    put32(info + 16, 0);  // uncompressed
    put32(info + 20, static_cast<std::uint32_t>(pixel_bytes));
    put32(info + 32, grey ? 256 : 0);  // palette entries
    out.write(header, sizeof header);

    if (grey) {
        std::uint8_t palette[256 * 4];
        for (unsigned i = 0; i < 256; ++i) {
            std::memset(palette + i * 4, static_cast<int>(i), 3);
            palette[i * 4 + 3] = 0;
        }
        out.write(palette, sizeof palette);
    }

    std::vector<std::uint8_t> row(static_cast<std::size_t>(stride), 0);
    for (std::uint32_t y = src.height(); y-- > 0;) {
        util::yield_to_turn();
        const std::uint8_t* in = src.row(y);
        if (grey) {
            std::memcpy(row.data(), in, src.width());
        } else {
            std::uint8_t* o = row.data();
            for (std::uint32_t x = 0; x < src.width(); ++x, in += 3, o += 3) {
                o[0] = in[2];
                o[1] = in[1];
                o[2] = in[0];
            }
        }
        out.write(row.data(), row.size());
    }
}

}  // namespace pixmarl::codec
