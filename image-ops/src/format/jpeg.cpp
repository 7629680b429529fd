// JPEG through libjpeg-turbo: decoding grey and colour files (CMYK and YCCK converted to RGB),
// the size from the frame header alone, and the baseline writer (standard Huffman tables, no
// chroma subsampling, IJG quality scaling).
#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first, and jerror.h needs jpeglib.h.
#include <jpeglib.h>
// (kept apart so that the order stays)
#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "format/byte_reader.hpp"
#include "format/codec.hpp"
#include "util/thread_pool.hpp"

namespace pixmarl::codec {

static_assert(kJpegMaxSide == JPEG_MAX_DIMENSION);

namespace {

constexpr std::size_t kBufferSize = 8 * 1024;

// A hostile progressive file can hold thousands of tiny scans, each of which makes libjpeg
// walk the whole coefficient buffer; real files have a few dozen at most. A scan of a few bytes
// (one run of empty blocks) still costs a pass over every block, so the scans allowed also
// shrink as the picture grows: at most kMaxBlockScans block visits in all, a second or two,
// but never fewer scans than the usual progressions use (libjpeg's own writes 10).
constexpr int kMaxScans = 1000;
constexpr int kMinScans = 16;
constexpr std::uint64_t kMaxBlockScans = std::uint64_t{128} << 20;

// libjpeg reports errors by calling error_exit, which must not return; we longjmp back into
// `guarded`. Everything the callbacks touch lives here, on the heap, and the code that may be
// jumped over holds no object with a destructor.
struct JpegState {
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
    bool out_of_memory = false;   // libjpeg could not allocate: no fault of the file's
    std::exception_ptr io_error;  // a failed read or write of our own file, kept as the cause
    int max_scans = kMaxScans;
    io::InputFile* in = nullptr;
    io::ByteSink* out = nullptr;
    JOCTET buffer[kBufferSize];
};

JpegState& state_of(j_common_ptr cinfo) {
    return *static_cast<JpegState*>(cinfo->client_data);
}

[[noreturn]] void jump_out(JpegState& state) {
    std::longjmp(state.jump, 1);
}

[[noreturn]] void on_error(j_common_ptr cinfo) {
    JpegState& state = state_of(cinfo);
    (*cinfo->err->format_message)(cinfo, state.message);
    state.out_of_memory = cinfo->err->msg_code == JERR_OUT_OF_MEMORY;
    jump_out(state);
}

// Warnings that mean pixels are missing or made up. libjpeg would only print them and go on
// with grey or zeroed blocks; a damaged photo should fail to open instead of looking whole.
bool is_data_loss(int code) {
    switch (code) {
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
        case JWRN_MUST_RESYNC:
        case JWRN_NOT_SEQUENTIAL:
        case JWRN_BOGUS_PROGRESSION:
        case JWRN_JPEG_EOF:
            return true;
        default:
            return false;
    }
}

// Never prints. Level -1 is a warning; higher levels are trace messages.
void on_message(j_common_ptr cinfo, int level) {
    if (level < 0 && is_data_loss(cinfo->err->msg_code)) on_error(cinfo);
}

void on_progress(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    JpegState& state = state_of(cinfo);
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > state.max_scans) {
        std::snprintf(state.message, sizeof state.message, "more than %d scans", state.max_scans);
        jump_out(state);
    }
}

void init_error_handling(jpeg_error_mgr& err) {
    jpeg_std_error(&err);
    err.error_exit = on_error;
    err.emit_message = on_message;
}

// Runs libjpeg calls; an error inside leaves by longjmp and is rethrown here as an exception.
// `step` must only call libjpeg and plain code: nothing with a destructor may be alive in it.
template <typename Step>
void guarded(JpegState& state, Step&& step) {
    if (setjmp(state.jump) != 0) {
        if (state.io_error) std::rethrow_exception(state.io_error);
        if (state.out_of_memory) throw std::bad_alloc();
        throw Error(state.message);
    }
    step();
}

// --- Reading ---------------------------------------------------------------------------------

void source_init(j_decompress_ptr) {}
void source_term(j_decompress_ptr) {}

boolean source_fill(j_decompress_ptr cinfo) {
    JpegState& state = state_of(reinterpret_cast<j_common_ptr>(cinfo));
    std::size_t got = 0;
    bool failed = false;
    try {
        got = state.in->read(state.buffer, kBufferSize);
    } catch (...) {
        state.io_error = std::current_exception();
        failed = true;
    }
    if (failed) jump_out(state);
    // A file that ends early is damaged: fail rather than pad it with an end marker.
    if (got == 0) ERREXIT(cinfo, JERR_INPUT_EOF);
    cinfo->src->next_input_byte = state.buffer;
    cinfo->src->bytes_in_buffer = got;
    return TRUE;
}

void source_skip(j_decompress_ptr cinfo, long count) {
    jpeg_source_mgr* src = cinfo->src;
    while (count > 0) {
        if (src->bytes_in_buffer == 0) source_fill(cinfo);
        const std::size_t step = std::min(src->bytes_in_buffer, static_cast<std::size_t>(count));
        src->next_input_byte += step;
        src->bytes_in_buffer -= step;
        count -= static_cast<long>(step);
    }
}

struct Decompressor {
    explicit Decompressor(io::InputFile& in) { state.in = &in; }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }

    JpegState state;
    jpeg_error_mgr err{};
    jpeg_progress_mgr progress{};
    jpeg_source_mgr source{};
    jpeg_decompress_struct cinfo{};  // zeroed: destroying it before creation is harmless
};

void create(Decompressor& d) {
    init_error_handling(d.err);
    d.cinfo.err = &d.err;
    d.cinfo.client_data = &d.state;
    jpeg_create_decompress(&d.cinfo);
    // libjpeg's working memory (the coefficient buffers of progressive files above all) has
    // the same bound as the decoded pixels; there is no backing store, so beyond it decoding
    // fails.
    d.cinfo.mem->max_memory_to_use = static_cast<long>(kDecodeLimitBytes);
    d.progress.progress_monitor = on_progress;
    d.cinfo.progress = &d.progress;
    d.source.init_source = source_init;
    d.source.fill_input_buffer = source_fill;
    d.source.skip_input_data = source_skip;
    d.source.resync_to_restart = jpeg_resync_to_restart;
    d.source.term_source = source_term;
    d.cinfo.src = &d.source;
}

// Photoshop writes CMYK inverted (255 = no ink) and marks the file with an Adobe segment.
void cmyk_row_to_rgb(const JSAMPLE* cmyk, std::uint8_t* rgb, std::uint32_t width, bool inverted) {
    for (std::uint32_t x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
        unsigned k = inverted ? cmyk[3] : 255u - cmyk[3];
        for (unsigned c = 0; c < 3; ++c) {
            unsigned v = inverted ? cmyk[c] : 255u - cmyk[c];
            rgb[c] = static_cast<std::uint8_t>((v * k + 127) / 255);
        }
    }
}

}  // namespace

Image decode_jpeg(io::InputFile& in) {
    auto d = std::make_unique<Decompressor>(in);
    jpeg_decompress_struct& cinfo = d->cinfo;
    guarded(d->state, [&] {
        create(*d);
        jpeg_read_header(&cinfo, TRUE);
    });
    // The header reader has laid out the components' blocks by now.
    std::uint64_t blocks = 0;
    for (int c = 0; c < cinfo.num_components; ++c) {
        blocks +=
            std::uint64_t{cinfo.comp_info[c].width_in_blocks} * cinfo.comp_info[c].height_in_blocks;
    }
    d->state.max_scans = static_cast<int>(std::clamp<std::uint64_t>(
        kMaxBlockScans / std::max<std::uint64_t>(blocks, 1), kMinScans, kMaxScans));

    PixelType type = PixelType::Rgb8;
    bool cmyk = false;
    switch (cinfo.jpeg_color_space) {
        case JCS_GRAYSCALE:
            cinfo.out_color_space = JCS_GRAYSCALE;
            type = PixelType::L8;
            break;
        case JCS_YCbCr:
        case JCS_RGB:
            cinfo.out_color_space = JCS_RGB;
            break;
        case JCS_CMYK:
        case JCS_YCCK:
            cinfo.out_color_space = JCS_CMYK;
            cmyk = true;
            break;
        default:
            throw Error("unsupported JPEG colour space");
    }
    guarded(d->state, [&] { jpeg_calc_output_dimensions(&cinfo); });

    Image image = new_decoded_image(cinfo.output_width, cinfo.output_height, type);
    std::vector<JSAMPLE> cmyk_row(cmyk ? std::size_t{cinfo.output_width} * 4 : 0);
    const bool inverted = cinfo.saw_Adobe_marker != 0;
    guarded(d->state, [&] {
        jpeg_start_decompress(&cinfo);
        while (cinfo.output_scanline < cinfo.output_height) {
            util::yield_to_turn();
            const JDIMENSION y = cinfo.output_scanline;
            JSAMPROW row = cmyk ? cmyk_row.data() : image.row(y);
            if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) ERREXIT(&cinfo, JERR_INPUT_EOF);
            if (cmyk) cmyk_row_to_rgb(cmyk_row.data(), image.row(y), image.width(), inverted);
        }
        // The end marker is not waited for: every pixel has been read, and a file that lacks
        // only its trailer still failed above when the entropy decoder needed its bytes.
    });
    return image;
}

namespace {

// Bytes skipped between segments (stray bytes, fill bytes, markers without a segment) before
// the frame header, at most: libjpeg skips any number, but real files have a few, and a header
// followed by anything else (zeros, another file) would otherwise be read to its end.
constexpr std::uint64_t kMaxSkippedBytes = 64 * 1024;
// Segments before the frame header, at most: real files have a few dozen (a colour profile in
// pieces adds up to 255).
constexpr unsigned kMaxSegmentsBeforeFrame = 64 * 1024;

std::uint16_t read_u16be(ByteReader& r) {
    std::uint8_t b[2];
    r.read(b, 2);
    return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
}

bool is_frame_header(std::uint8_t marker) {
    // SOF0..SOF15, except DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

}  // namespace

Size jpeg_size(io::InputFile& in) {
    ByteReader r(in);
    if (r.u8() != 0xFF || r.u8() != 0xD8) throw Error("not a JPEG file");
    std::uint64_t skipped = 0;
    auto skip_one = [&] {
        if (++skipped > kMaxSkippedBytes) throw Error("no JPEG segment where one should be");
    };
    for (unsigned segments = 0;; ++segments) {
        if (segments == kMaxSegmentsBeforeFrame) throw Error("too many JPEG segments");
        // Bytes between segments are skipped up to the next marker, as libjpeg does.
        std::uint8_t marker = r.u8();
        for (; marker != 0xFF; marker = r.u8()) skip_one();
        for (marker = r.u8(); marker == 0xFF; marker = r.u8()) skip_one();
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            skip_one();
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) throw Error("no frame header before the image data");
        const std::uint16_t length = read_u16be(r);
        if (length < 2) throw Error("bad JPEG segment length");
        if (is_frame_header(marker)) {
            if (length < 8) throw Error("bad JPEG frame header");
            r.u8();  // sample precision
            const std::uint16_t height = read_u16be(r);
            const std::uint16_t width = read_u16be(r);
            // A height of 0 is given later by a DNL segment, which libjpeg cannot decode.
            if (width == 0 || height == 0) throw Error("empty JPEG image");
            return {width, height};
        }
        // A segment that runs past the end of the file fails here, without reading on.
        r.skip(length - 2u);
    }
}

// --- Writing ---------------------------------------------------------------------------------

namespace {

void destination_init(j_compress_ptr cinfo) {
    JpegState& state = state_of(reinterpret_cast<j_common_ptr>(cinfo));
    cinfo->dest->next_output_byte = state.buffer;
    cinfo->dest->free_in_buffer = kBufferSize;
}

void write_out(j_compress_ptr cinfo, std::size_t size) {
    JpegState& state = state_of(reinterpret_cast<j_common_ptr>(cinfo));
    bool failed = false;
    try {
        state.out->write(state.buffer, size);
    } catch (...) {
        state.io_error = std::current_exception();
        failed = true;
    }
    if (failed) jump_out(state);
}

boolean destination_empty(j_compress_ptr cinfo) {
    // Called when the whole buffer is full, whatever free_in_buffer says.
    write_out(cinfo, kBufferSize);
    destination_init(cinfo);
    return TRUE;
}

void destination_term(j_compress_ptr cinfo) {
    write_out(cinfo, kBufferSize - cinfo->dest->free_in_buffer);
}

struct Compressor {
    explicit Compressor(io::ByteSink& out) { state.out = &out; }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
    ~Compressor() { jpeg_destroy_compress(&cinfo); }

    JpegState state;
    jpeg_error_mgr err{};
    jpeg_destination_mgr destination{};
    jpeg_compress_struct cinfo{};
};

// The encoder writes 8-bit grey or 8-bit RGB; deeper images are reduced first.
Image eight_bit_copy(const Image& image) {
    switch (image.type()) {
        case PixelType::L16:
            return convert_pixels(image, PixelType::L8);
        case PixelType::Rgb16:
        case PixelType::Rgb32F:
            return convert_pixels(image, PixelType::Rgb8);
        default:
            return Image();
    }
}

}  // namespace

void encode_jpeg(const Image& image, std::uint8_t quality, io::ByteSink& out) {
    if (has_alpha(image.type())) throw unsupported_color_error(OutFormat::Jpg, image.type());
    if (image.width() == 0 || image.height() == 0 || image.width() > 65535 ||
        image.height() > 65535) {
        throw Error("JPEG dimensions must be between 1 and 65535 pixels, not " +
                    std::to_string(image.width()) + "x" + std::to_string(image.height()));
    }
    const Image reduced = eight_bit_copy(image);
    const Image& src = reduced.empty() ? image : reduced;
    const bool grey = is_grey(src.type());

    auto c = std::make_unique<Compressor>(out);
    jpeg_compress_struct& cinfo = c->cinfo;
    guarded(c->state, [&] {
        init_error_handling(c->err);
        cinfo.err = &c->err;
        cinfo.client_data = &c->state;
        jpeg_create_compress(&cinfo);
        c->destination.init_destination = destination_init;
        c->destination.empty_output_buffer = destination_empty;
        c->destination.term_destination = destination_term;
        cinfo.dest = &c->destination;

        cinfo.image_width = src.width();
        cinfo.image_height = src.height();
        cinfo.input_components = grey ? 1 : 3;
        cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
        jpeg_set_defaults(&cinfo);
        // Baseline: the Annex K tables scaled by the IJG rule and capped at 255, the standard
        // Huffman tables, every component sampled 1×1.
        jpeg_set_quality(&cinfo, quality, TRUE);
        cinfo.optimize_coding = FALSE;
        for (int i = 0; i < cinfo.num_components; ++i) {
            cinfo.comp_info[i].h_samp_factor = 1;
            cinfo.comp_info[i].v_samp_factor = 1;
        }
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height) {
            util::yield_to_turn();
            JSAMPROW row = const_cast<JSAMPROW>(src.row(cinfo.next_scanline));
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
    });
}

}  // namespace pixmarl::codec
