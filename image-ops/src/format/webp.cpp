// WebP through libwebp: still files, the first frame of animated files on its canvas, the size
// from the RIFF header alone, and the lossy writer.
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "format/codec.hpp"

namespace pixmarl::codec {

static_assert(kWebpMaxSide == WEBP_MAX_DIMENSION);

namespace {

struct DemuxDeleter {
    void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};

struct FrameIterator {
    FrameIterator() = default;
    FrameIterator(const FrameIterator&) = delete;
    FrameIterator& operator=(const FrameIterator&) = delete;
    ~FrameIterator() { WebPDemuxReleaseIterator(&iter); }
    WebPIterator iter{};
};

// Decodes one VP8/VP8L bitstream (with its ALPH chunk) into `at`, rows `stride` bytes apart;
// `room` is the number of bytes from `at` to the end of the image.
void decode_into(const std::uint8_t* data, std::size_t size, bool alpha, std::uint8_t* at,
                 std::size_t room, std::size_t stride) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) throw Error("invalid WebP data");
    config.output.colorspace = alpha ? MODE_RGBA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = at;
    config.output.u.RGBA.stride = static_cast<int>(stride);
    config.output.u.RGBA.size = room;
    const VP8StatusCode status = WebPDecode(data, size, &config);
    WebPFreeDecBuffer(&config.output);
    // The decoder's own memory running out is no fault of the file's.
    if (status == VP8_STATUS_OUT_OF_MEMORY) throw std::bad_alloc();
    if (status != VP8_STATUS_OK) throw Error("invalid WebP data");
}

// The first frame placed on a transparent canvas. Blending onto transparency leaves the
// frame's own pixels, so no blending is needed.
Image decode_first_frame(std::span<const std::uint8_t> file, bool canvas_alpha) {
    const WebPData data{file.data(), file.size()};
    std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&data));
    if (!demux) throw Error("invalid animated WebP file");
    const std::uint32_t width = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
    const std::uint32_t height = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
    FrameIterator frame;
    if (!WebPDemuxGetFrame(demux.get(), 1, &frame.iter)) throw Error("WebP file without frames");
    const WebPIterator& it = frame.iter;
    if (it.x_offset < 0 || it.y_offset < 0 || it.width <= 0 || it.height <= 0 ||
        std::uint64_t(it.x_offset) + it.width > width ||
        std::uint64_t(it.y_offset) + it.height > height) {
        throw Error("WebP frame outside its canvas");
    }
    const bool covers = it.width == int(width) && it.height == int(height);
    const bool alpha = canvas_alpha || !covers;
    Image image = new_decoded_image(width, height, alpha ? PixelType::Rgba8 : PixelType::Rgb8);
    if (!covers) std::memset(image.data(), 0, image.byte_size());
    const std::size_t start = std::size_t(it.y_offset) * image.row_bytes() +
                              std::size_t(it.x_offset) * pixel_bytes(image.type());
    decode_into(it.fragment.bytes, it.fragment.size, alpha, image.data() + start,
                image.byte_size() - start, image.row_bytes());
    return image;
}

std::uint32_t le16(const std::uint8_t* p) {
    return p[0] | p[1] << 8;
}
std::uint32_t le24(const std::uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16;
}
std::uint32_t le32(const std::uint8_t* p) {
    return le24(p) | std::uint32_t(p[3]) << 24;
}

// The RIFF stream in memory: the file's bytes where it is read from memory, else read up to the
// RIFF's own length (what may follow it is no part of the picture, and libwebp never looks at
// it). A stream longer than the decode limit is refused before it is read.
std::span<const std::uint8_t> riff_stream(io::InputFile& in, std::vector<std::uint8_t>& read) {
    if (const auto memory = in.memory()) return *memory;
    std::uint8_t head[12];
    in.seek(0);
    std::uint64_t length = in.size();
    if (in.read(head, sizeof head) == sizeof head && std::memcmp(head, "RIFF", 4) == 0) {
        // The chunk's size, and its pad byte when the size is odd.
        const std::uint64_t riff = le32(head + 4);
        length = std::min(length, 8 + riff + (riff & 1));
    }
    if (length > kDecodeLimitBytes) throw Error("file too large");
    read.resize(static_cast<std::size_t>(length));
    in.seek(0);
    read.resize(in.read(read.data(), read.size()));
    return read;
}

}  // namespace

Image decode_webp(io::InputFile& in) {
    std::vector<std::uint8_t> read;
    const std::span<const std::uint8_t> file = riff_stream(in, read);
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(file.data(), file.size(), &features) != VP8_STATUS_OK) {
        throw Error("invalid WebP header");
    }
    if (features.has_animation) return decode_first_frame(file, features.has_alpha != 0);
    const bool alpha = features.has_alpha != 0;
    Image image = new_decoded_image(static_cast<std::uint32_t>(features.width),
                                    static_cast<std::uint32_t>(features.height),
                                    alpha ? PixelType::Rgba8 : PixelType::Rgb8);
    decode_into(file.data(), file.size(), alpha, image.data(), image.byte_size(),
                image.row_bytes());
    return image;
}

Size webp_size(io::InputFile& in) {
    // RIFF header (12 bytes), the first chunk's header (8) and the start of its payload (10).
    std::uint8_t h[30];
    const std::size_t got = in.read(h, sizeof h);
    if (got < 12 || std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WEBP", 4) != 0) {
        throw Error("not a WebP file");
    }
    if (got >= 30 && std::memcmp(h + 12, "VP8X", 4) == 0) {
        return {le24(h + 24) + 1, le24(h + 27) + 1};
    }
    if (got >= 30 && std::memcmp(h + 12, "VP8 ", 4) == 0) {
        // Frame tag (3 bytes), start code, then 14-bit sides with 2 bits of scaling each.
        if (h[23] != 0x9d || h[24] != 0x01 || h[25] != 0x2a) throw Error("bad VP8 start code");
        return {le16(h + 26) & 0x3fff, le16(h + 28) & 0x3fff};
    }
    if (got >= 25 && std::memcmp(h + 12, "VP8L", 4) == 0) {
        if (h[20] != 0x2f) throw Error("bad VP8L signature");
        const std::uint32_t bits = le32(h + 21);
        return {(bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1};
    }
    throw Error("unknown WebP chunk");
}

namespace {

const char* encoding_error_name(WebPEncodingError error) {
    switch (error) {
        case VP8_ENC_OK:
            return "VP8_ENC_OK";
        case VP8_ENC_ERROR_OUT_OF_MEMORY:
            return "VP8_ENC_ERROR_OUT_OF_MEMORY";
        case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
            return "VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY";
        case VP8_ENC_ERROR_NULL_PARAMETER:
            return "VP8_ENC_ERROR_NULL_PARAMETER";
        case VP8_ENC_ERROR_INVALID_CONFIGURATION:
            return "VP8_ENC_ERROR_INVALID_CONFIGURATION";
        case VP8_ENC_ERROR_BAD_DIMENSION:
            return "VP8_ENC_ERROR_BAD_DIMENSION";
        case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
            return "VP8_ENC_ERROR_PARTITION0_OVERFLOW";
        case VP8_ENC_ERROR_PARTITION_OVERFLOW:
            return "VP8_ENC_ERROR_PARTITION_OVERFLOW";
        case VP8_ENC_ERROR_BAD_WRITE:
            return "VP8_ENC_ERROR_BAD_WRITE";
        case VP8_ENC_ERROR_FILE_TOO_BIG:
            return "VP8_ENC_ERROR_FILE_TOO_BIG";
        case VP8_ENC_ERROR_USER_ABORT:
            return "VP8_ENC_ERROR_USER_ABORT";
        case VP8_ENC_ERROR_LAST:
            break;
    }
    return "VP8_ENC_ERROR_LAST";
}

struct Encoding {
    Encoding() {
        WebPPictureInit(&picture);
        WebPMemoryWriterInit(&writer);
    }
    Encoding(const Encoding&) = delete;
    Encoding& operator=(const Encoding&) = delete;
    ~Encoding() {
        WebPPictureFree(&picture);
        WebPMemoryWriterClear(&writer);
    }
    WebPPicture picture;
    WebPMemoryWriter writer;
};

}  // namespace

void encode_webp(const Image& image, std::uint8_t quality, io::ByteSink& out) {
    // libwebp refuses these sides itself; refusing them first spares converting the pixels.
    if (image.width() == 0 || image.height() == 0 || image.width() > WEBP_MAX_DIMENSION ||
        image.height() > WEBP_MAX_DIMENSION) {
        throw Error(encoding_error_name(VP8_ENC_ERROR_BAD_DIMENSION));
    }
    const Image converted =
        image.type() == PixelType::Rgba8 ? Image() : convert_pixels(image, PixelType::Rgba8);
    const Image& rgba = image.type() == PixelType::Rgba8 ? image : converted;

    WebPConfig config;
    if (!WebPConfigInit(&config)) {
        throw Error(encoding_error_name(VP8_ENC_ERROR_INVALID_CONFIGURATION));
    }
    config.lossless = 0;
    config.quality = static_cast<float>(quality);
    config.alpha_compression = 1;

    Encoding e;
    e.picture.width = static_cast<int>(rgba.width());
    e.picture.height = static_cast<int>(rgba.height());
    if (!WebPPictureImportRGBA(&e.picture, rgba.data(), static_cast<int>(rgba.row_bytes()))) {
        throw Error(encoding_error_name(e.picture.error_code));
    }
    e.picture.writer = WebPMemoryWrite;
    e.picture.custom_ptr = &e.writer;
    if (!WebPEncode(&config, &e.picture)) throw Error(encoding_error_name(e.picture.error_code));
    out.write(e.writer.mem, e.writer.size);
}

}  // namespace pixmarl::codec
