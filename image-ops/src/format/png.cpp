// PNG through libpng: decoding to the file's natural pixel type, header-only sizing, and the
// writer for 8- and 16-bit grey, grey with alpha, RGB and RGBA.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "format/byte_reader.hpp"
#include "format/codec.hpp"
#include "util/thread_pool.hpp"

namespace pixmarl::codec {

static_assert(kPngMaxSide == PNG_UINT_31_MAX);

namespace {

// libpng reports errors by longjmp. Everything that must survive the jump lives in this state
// object on the heap, reached through a pointer that is not modified after setjmp.
struct PngState {
    io::InputFile* in = nullptr;
    io::ByteSink* out = nullptr;
    std::string message;
    std::exception_ptr failure;  // an exception from our own reading or writing, passed on as it is
    Image image;
};

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    state->message = message != nullptr ? message : "PNG error";
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void read_callback(png_structp png, png_bytep data, png_size_t size) {
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    std::size_t got = 0;
    try {
        got = state->in->read(data, size);
    } catch (...) {
        state->failure = std::current_exception();
    }
    // The jump happens outside the handler, so the exception's own clean-up has run.
    if (state->failure) png_longjmp(png, 1);
    if (got != size) png_error(png, "unexpected end of file");
}

void write_callback(png_structp png, png_bytep data, png_size_t size) {
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    try {
        state->out->write(data, size);
    } catch (...) {
        state->failure = std::current_exception();
    }
    if (state->failure) png_longjmp(png, 1);
}

void flush_callback(png_structp) {}

[[noreturn]] void throw_failure(const PngState& state) {
    if (state.failure) std::rethrow_exception(state.failure);
    // libpng's own allocations failing (png_malloc) is memory running out, not a damaged file.
    if (state.message == "Out of memory") throw std::bad_alloc();
    throw Error(state.message);
}

struct ReadStruct {
    ReadStruct() = default;
    ReadStruct(const ReadStruct&) = delete;
    ReadStruct& operator=(const ReadStruct&) = delete;
    ~ReadStruct() { png_destroy_read_struct(&png, &info, nullptr); }
    png_structp png = nullptr;
    png_infop info = nullptr;
};

struct WriteStruct {
    WriteStruct() = default;
    WriteStruct(const WriteStruct&) = delete;
    WriteStruct& operator=(const WriteStruct&) = delete;
    ~WriteStruct() { png_destroy_write_struct(&png, &info); }
    png_structp png = nullptr;
    png_infop info = nullptr;
};

void make_reader(ReadStruct& r, PngState* state) {
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state, on_error, on_warning);
    if (r.png == nullptr) throw Error("out of memory");
    r.info = png_create_info_struct(r.png);
    if (r.info == nullptr) throw Error("out of memory");
    png_set_read_fn(r.png, state, read_callback);
    // No limit on width or height beyond the format's own; memory is bounded by the decode
    // limit checked before the pixels are allocated.
    png_set_user_limits(r.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    // Only IHDR, PLTE, tRNS and IDAT make the pixels. Every other chunk is skipped unread:
    // libpng would otherwise allocate an eXIf or text chunk at its declared length before
    // reading it, half a gigabyte for a file of a few bytes.
    png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
}

PixelType natural_type(int color_type, int bit_depth, bool has_trns) {
    const bool deep = bit_depth == 16;
    switch (color_type) {
        case PNG_COLOR_TYPE_GRAY:
            if (has_trns) return deep ? PixelType::La16 : PixelType::La8;
            return deep ? PixelType::L16 : PixelType::L8;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return deep ? PixelType::La16 : PixelType::La8;
        case PNG_COLOR_TYPE_PALETTE:
            return has_trns ? PixelType::Rgba8 : PixelType::Rgb8;
        case PNG_COLOR_TYPE_RGB:
            if (has_trns) return deep ? PixelType::Rgba16 : PixelType::Rgba8;
            return deep ? PixelType::Rgb16 : PixelType::Rgb8;
        default:
            return deep ? PixelType::Rgba16 : PixelType::Rgba8;
    }
}

}  // namespace

Image decode_png(io::InputFile& in) {
    auto state = std::make_unique<PngState>();
    state->in = &in;
    ReadStruct r;
    make_reader(r, state.get());
    if (setjmp(png_jmpbuf(r.png))) throw_failure(*state);

    png_read_info(r.png, r.info);
    const png_uint_32 width = png_get_image_width(r.png, r.info);
    const png_uint_32 height = png_get_image_height(r.png, r.info);
    const int color_type = png_get_color_type(r.png, r.info);
    const int bit_depth = png_get_bit_depth(r.png, r.info);
    const bool has_trns = png_get_valid(r.png, r.info, PNG_INFO_tRNS) != 0;

    // Everything becomes 8 or 16 bits per channel, palettes become RGB(A), a tRNS chunk
    // becomes an alpha channel; 16-bit samples are stored in host order.
    if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(r.png);
    if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(r.png);
    if (has_trns) png_set_tRNS_to_alpha(r.png);
    if (bit_depth == 16) png_set_swap(r.png);
    const int passes = png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);

    const PixelType type = natural_type(color_type, bit_depth, has_trns);
    if (png_get_rowbytes(r.png, r.info) != std::size_t{width} * pixel_bytes(type)) {
        png_error(r.png, "unexpected row layout");
    }
    state->image = new_decoded_image(width, height, type);
    // Row by row rather than png_read_image: its table of row pointers would take 8 bytes a
    // row, 4 GiB for a one-pixel-wide picture within the decoding limit. Each pass of an
    // interlaced file fills in its own pixels of every row, as png_read_image does.
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) {
            util::yield_to_turn();
            png_read_row(r.png, state->image.row(y), nullptr);
        }
    }
    png_read_end(r.png, nullptr);
    return std::move(state->image);
}

namespace {

// Chunks before the image data that the size is looked for in, at most: real files have a few.
constexpr unsigned kMaxChunksBeforeImageData = 1 << 16;

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

bool is_letter(std::uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The file from the current position up to its first image data, with only the chunks that
// bear on the header kept: the signature, IHDR, a PLTE that may be one, and the IDAT chunk's
// head. Only chunk heads are read on the way, so a chunk that claims most of a huge file costs
// nothing, and the walk stops at the first chunk that cannot be (a bad type, a length beyond
// the format's or the file's end).
std::vector<std::uint8_t> header_chunks(io::InputFile& in) {
    ByteReader r(in, in.tell(), in.size());
    std::vector<std::uint8_t> kept(8);
    r.read(kept.data(), kept.size());
    for (unsigned n = 0; n < kMaxChunksBeforeImageData; ++n) {
        std::uint8_t head[8];
        r.read(head, sizeof head);
        const std::uint32_t length = be32(head);
        if (length > PNG_UINT_31_MAX) throw Error("PNG chunk length out of range");
        if (!std::all_of(head + 4, head + 8, is_letter)) throw Error("invalid PNG chunk type");
        const bool critical = head[4] <= 'Z';
        const std::string_view type(reinterpret_cast<const char*>(head + 4), 4);
        if (type == "IDAT") {
            kept.insert(kept.end(), head, head + sizeof head);
            return kept;
        }
        bool keep = false;
        if (type == "IHDR") {
            if (length > 3 * 256) throw Error("invalid PNG header");
            keep = true;
        } else if (type == "PLTE") {
            // An oversized palette is one libpng passes over in a colour image and fails on in a
            // palette image, which then has none.
            keep = length <= 3 * 256;
        } else if (critical) {
            throw Error("unexpected PNG chunk");  // as libpng fails on it
        }
        if (keep) {
            const std::size_t at = kept.size();
            kept.resize(at + sizeof head + length + 4);
            std::memcpy(kept.data() + at, head, sizeof head);
            r.read(kept.data() + at + sizeof head, length + 4u);
        } else {
            r.skip(std::uint64_t{length} + 4);
        }
    }
    throw Error("too many PNG chunks before the image data");
}

}  // namespace

Size png_size(io::InputFile& in) {
    // libpng reads every chunk before the image data in full; it gets the ones that matter.
    const std::vector<std::uint8_t> header = header_chunks(in);
    io::InputFile header_in = io::InputFile::from_memory(header);
    auto state = std::make_unique<PngState>();
    state->in = &header_in;
    ReadStruct r;
    make_reader(r, state.get());
    if (setjmp(png_jmpbuf(r.png))) throw_failure(*state);
    png_read_info(r.png, r.info);
    return {png_get_image_width(r.png, r.info), png_get_image_height(r.png, r.info)};
}

namespace {

int png_color_type(PixelType type) {
    switch (channel_count(type)) {
        case 1:
            return PNG_COLOR_TYPE_GRAY;
        case 2:
            return PNG_COLOR_TYPE_GRAY_ALPHA;
        case 3:
            return PNG_COLOR_TYPE_RGB;
        default:
            return PNG_COLOR_TYPE_RGB_ALPHA;
    }
}

}  // namespace

void encode_png(const Image& image, io::ByteSink& out) {
    if (is_float(image.type())) throw unsupported_color_error(OutFormat::Png, image.type());
    if (image.width() == 0) throw Error("Zero width not allowed");
    if (image.height() == 0) throw Error("Zero height not allowed");
    // PNG sides are 31-bit.
    if (image.width() > PNG_UINT_31_MAX || image.height() > PNG_UINT_31_MAX) {
        throw Error("Invalid image dimensions");
    }

    auto state = std::make_unique<PngState>();
    state->out = &out;
    WriteStruct w;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state.get(), on_error, on_warning);
    if (w.png == nullptr) throw Error("out of memory");
    w.info = png_create_info_struct(w.png);
    if (w.info == nullptr) throw Error("out of memory");
    if (setjmp(png_jmpbuf(w.png))) throw_failure(*state);

    // Photos compress to a half or more of their pixels' bytes; making room for all of them
    // spares the copies of a growing buffer.
    out.expect(image.byte_size() + image.height());
    png_set_write_fn(w.png, state.get(), write_callback, flush_callback);
    png_set_user_limits(w.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_compression_level(w.png, 6);
    const int bit_depth = channel_bytes(image.type()) == 2 ? 16 : 8;
    png_set_IHDR(w.png, w.info, image.width(), image.height(), bit_depth,
                 png_color_type(image.type()), PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(w.png, w.info);
    if (bit_depth == 16) png_set_swap(w.png);
    for (std::uint32_t y = 0; y < image.height(); ++y) {
        util::yield_to_turn();
        png_write_row(w.png, const_cast<png_bytep>(image.row(y)));
    }
    png_write_end(w.png, nullptr);
}

}  // namespace pixmarl::codec
