// compress: re-encode in the source's own format (PNGs optionally limited to 1920 pixels) and
// keep the result only when it is smaller; otherwise the source file is copied unchanged.
//
// The source is read once into memory, and probed, decoded and copied from those bytes: what
// is copied is exactly what was judged, whenever the copy is written and whatever happens to
// the file meanwhile.
#include <string>

#include "format/image_limits.hpp"
#include "pixmarl/transforms.hpp"
#include "util/file_io.hpp"
#include "util/file_reads.hpp"

namespace pixmarl {
namespace {

constexpr std::uint32_t kPngDownsizeSide = 1920;
constexpr std::uint8_t kDefaultQuality = 75;

// The source's bytes; or nothing when it cannot be read whole, which probing then reports in
// its own words. A file beyond a quarter of the memory (an image with a huge tail) is judged
// from the disk as it lies.
std::optional<std::vector<std::uint8_t>> read_source(const std::filesystem::path& source) {
    try {
        return io::InputFile::open(source).read_all(created_image_limit_bytes());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// `bytes`: the source read whole, or none to judge it from the disk.
void compress_bytes(const std::filesystem::path& source, const CompressParams& params,
                    std::vector<std::uint8_t>* bytes, OutputWriter& out) {
    const ProbeInfo probe = probe_image(source);
    const std::uint64_t source_bytes = bytes ? bytes->size() : probe.bytes;
    const OutFormat format = parse_out_format(probe.format);
    if (format == OutFormat::Tiff || format == OutFormat::Gif) {
        throw Error(std::string(out_format_name(format)) +
                    " 不支持压缩瘦身，请使用「格式转换」转成 png/jpg/webp");
    }
    Image image = open_image(source);
    bool resized = false;
    if (format == OutFormat::Png && params.png_downsize) {
        const ResizeSpec limit{ResizeMode::MaxSide, kPngDownsizeSide};
        if (auto target = target_size(limit, image.width(), image.height())) {
            image = resample_lanczos3(image, target->width, target->height);
            resized = true;
        }
    }
    std::optional<std::uint8_t> quality;
    if (format == OutFormat::Jpg || format == OutFormat::WebP) {
        quality = params.quality.value_or(kDefaultQuality);
    }
    // Encoded in memory first, so that a result that is not smaller is never written.
    std::vector<std::uint8_t> encoded = encode_image(image, format, quality);
    image = Image();
    const std::string stem = file_stem_or_default(source);
    const std::string_view extension = out_format_extension(format);
    if (!resized && encoded.size() >= source_bytes) {
        encoded = {};
        if (bytes) {
            out.write_bytes(stem, extension, std::move(*bytes), kCompressCopiedNote);
        } else {
            out.copy_file(source, stem, extension, kCompressCopiedNote);
        }
    } else {
        out.write_bytes(stem, extension, std::move(encoded));
    }
}

}  // namespace

void compress_into(const std::filesystem::path& source, const CompressParams& params,
                   OutputWriter& out) {
    std::optional<std::vector<std::uint8_t>> bytes = read_source(source);
    if (!bytes) return compress_bytes(source, params, nullptr, out);
    // An empty file: nothing to recognise, as probing it on the disk says.
    if (bytes->empty()) throw unrecognized_format_error(source);
    const io::ReadFromMemory judged(source, *bytes);
    compress_bytes(source, params, &*bytes, out);
}

OutputFile compress_op(const std::filesystem::path& source, const std::filesystem::path& out_dir,
                       const CompressParams& params) {
    return write_one_file(out_dir, [&](OutputWriter& out) { compress_into(source, params, out); });
}

}  // namespace pixmarl
