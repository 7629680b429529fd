// GIF through giflib: the first frame decoded onto the logical screen as RGBA, the size from the
// screen descriptor, and the writer (one frame with our own palette, see palette.hpp).
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "format/codec.hpp"
#include "format/palette.hpp"

namespace pixmarl::codec {
namespace {

// giflib is C: our reads and writes report failure by a short count, and the exception that
// caused it is kept here to be rethrown.
struct GifIo {
    io::InputFile* in = nullptr;
    io::ByteSink* out = nullptr;
    std::exception_ptr io_error;
};

int read_fn(GifFileType* gif, GifByteType* buffer, int size) {
    auto* io = static_cast<GifIo*>(gif->UserData);
    try {
        return static_cast<int>(io->in->read(buffer, static_cast<std::size_t>(size)));
    } catch (...) {
        io->io_error = std::current_exception();
        return 0;
    }
}

int write_fn(GifFileType* gif, const GifByteType* data, int size) {
    auto* io = static_cast<GifIo*>(gif->UserData);
    try {
        io->out->write(data, static_cast<std::size_t>(size));
        return size;
    } catch (...) {
        io->io_error = std::current_exception();
        return 0;
    }
}

[[noreturn]] void fail(const GifIo& io, int code) {
    if (io.io_error) std::rethrow_exception(io.io_error);
    if (code == D_GIF_ERR_NOT_ENOUGH_MEM) throw std::bad_alloc();
    const char* text = GifErrorString(code);
    throw Error(text != nullptr ? text : "GIF error");
}

struct Decoder {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

// The colours of the first frame, padded with opaque black (what viewers show for indices
// beyond the table); the transparent index gets alpha 0.
std::array<std::array<std::uint8_t, 4>, 256> frame_colours(const ColorMapObject* map,
                                                           int transparent) {
    std::array<std::array<std::uint8_t, 4>, 256> colours;
    colours.fill({0, 0, 0, 255});
    const int count = std::min(map->ColorCount, 256);
    for (int i = 0; i < count; ++i) {
        colours[i] = {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue, 255};
    }
    if (transparent >= 0) colours[transparent] = {0, 0, 0, 0};
    return colours;
}

// Row numbers of a frame in the order they are stored: top to bottom, or the four passes of
// an interlaced frame.
class RowOrder {
  public:
    RowOrder(int height, bool interlaced) : height_(height), interlaced_(interlaced) {}

    // The next row, or -1 after the last one.
    int next() {
        if (!interlaced_) return row_ < height_ ? row_++ : -1;
        static constexpr int kStart[4] = {0, 4, 2, 1};
        static constexpr int kStep[4] = {8, 8, 4, 2};
        while (pass_ < 4) {
            const int row = kStart[pass_] + kStep[pass_] * row_;
            if (row < height_) {
                ++row_;
                return row;
            }
            ++pass_;
            row_ = 0;
        }
        return -1;
    }

  private:
    int height_;
    bool interlaced_;
    int pass_ = 0;
    int row_ = 0;
};

}  // namespace

Image decode_gif(io::InputFile& in) {
    GifIo io;
    io.in = &in;
    int error = 0;
    std::unique_ptr<GifFileType, Decoder> gif(DGifOpen(&io, read_fn, &error));
    if (!gif) fail(io, error);

    // Extensions before the first image; a graphic control block names its transparent index.
    int transparent = -1;
    for (;;) {
        GifRecordType record;
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) fail(io, gif->Error);
        if (record == IMAGE_DESC_RECORD_TYPE) break;
        if (record == TERMINATE_RECORD_TYPE) throw Error("GIF file without an image");
        if (record != EXTENSION_RECORD_TYPE) continue;
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) fail(io, gif->Error);
        if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
            transparent = (block[1] & 1) != 0 ? block[4] : -1;
        }
        while (block != nullptr) {
            if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) fail(io, gif->Error);
        }
    }
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) fail(io, gif->Error);

    const GifImageDesc& frame = gif->Image;
    const ColorMapObject* map = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (map == nullptr) throw Error("GIF frame without a colour table");
    const auto colours = frame_colours(map, transparent);

    const std::uint32_t width = static_cast<std::uint32_t>(gif->SWidth);
    const std::uint32_t height = static_cast<std::uint32_t>(gif->SHeight);
    // Like every other decoder here, an empty picture is refused rather than handed on.
    if (width == 0 || height == 0) throw Error("GIF screen of zero size");
    Image image = new_decoded_image(width, height, PixelType::Rgba8);
    std::memset(image.data(), 0, image.byte_size());
    if (frame.Width <= 0 || frame.Height <= 0) return image;

    // Rows and columns of the frame that fall outside the screen are decoded but not kept;
    // decoding stops once every visible row is in.
    const long left = frame.Left;
    const long top = frame.Top;
    int visible = top < long(height) ? int(std::min<long>(frame.Height, long(height) - top)) : 0;
    std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
    RowOrder order(frame.Height, frame.Interlace);
    for (int row = order.next(); row >= 0 && visible > 0; row = order.next()) {
        if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR) fail(io, gif->Error);
        const long y = top + row;
        if (y >= long(height)) continue;
        --visible;
        std::uint8_t* out = image.row(static_cast<std::uint32_t>(y));
        for (long x = 0; x < frame.Width && left + x < long(width); ++x) {
            const auto& c = colours[line[x]];
            if (c[3] != 0) std::memcpy(out + (left + x) * 4, c.data(), 4);
        }
    }
    return image;
}

Size gif_size(io::InputFile& in) {
    std::uint8_t h[10];
    in.read_exact(h, sizeof h);
    if (std::memcmp(h, "GIF87a", 6) != 0 && std::memcmp(h, "GIF89a", 6) != 0) {
        throw Error("not a GIF file");
    }
    return {std::uint32_t(h[6] | h[7] << 8), std::uint32_t(h[8] | h[9] << 8)};
}

namespace {

struct Encoder {
    void operator()(GifFileType* gif) const {
        int error = 0;
        EGifCloseFile(gif, &error);
    }
};

struct MapDeleter {
    void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

}  // namespace

void encode_gif(const Image& image, io::ByteSink& out) {
    if (image.type() == PixelType::Rgba8) return encode_gif(flatten_on_white(image), out);
    if (image.type() != PixelType::Rgb8)
        throw unsupported_color_error(OutFormat::Gif, image.type());
    if (image.width() == 0 || image.height() == 0 || image.width() > 65535 ||
        image.height() > 65535) {
        throw Error("GIF dimensions must be between 1 and 65535 pixels, not " +
                    std::to_string(image.width()) + "x" + std::to_string(image.height()));
    }

    IndexedImage indexed = to_palette(image);
    // giflib wants a power of two of at least 2 colours; the padding is never used.
    const int bits = GifBitSize(static_cast<int>(indexed.palette.size()));
    std::vector<GifColorType> colours(std::size_t{1} << bits, GifColorType{0, 0, 0});
    for (std::size_t i = 0; i < indexed.palette.size(); ++i) {
        colours[i] = {indexed.palette[i][0], indexed.palette[i][1], indexed.palette[i][2]};
    }
    std::unique_ptr<ColorMapObject, MapDeleter> map(
        GifMakeMapObject(static_cast<int>(colours.size()), colours.data()));
    if (!map) throw Error("out of memory");

    GifIo io;
    io.out = &out;
    int error = 0;
    std::unique_ptr<GifFileType, Encoder> gif(EGifOpen(&io, write_fn, &error));
    if (!gif) fail(io, error);
    const int width = static_cast<int>(image.width());
    const int height = static_cast<int>(image.height());
    if (EGifPutScreenDesc(gif.get(), width, height, 8, 0, map.get()) == GIF_ERROR ||
        EGifPutImageDesc(gif.get(), 0, 0, width, height, false, nullptr) == GIF_ERROR) {
        fail(io, gif->Error);
    }
    // giflib masks the line in place, which the index buffer (ours) allows.
    for (int y = 0; y < height; ++y) {
        GifPixelType* line = indexed.indices.data() + std::size_t(y) * image.width();
        if (EGifPutLine(gif.get(), line, width) == GIF_ERROR) fail(io, gif->Error);
    }
    GifFileType* done = gif.release();
    // The trailer's write is not checked by giflib itself.
    if (EGifCloseFile(done, &error) == GIF_ERROR || io.io_error) fail(io, error);
}

}  // namespace pixmarl::codec
