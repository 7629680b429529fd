// compress: re-encode in the source's own format (PNGs optionally limited to 1920 pixels) and
// keep the result only when it is smaller; otherwise the source file is copied unchanged.
//
// The source is probed, decoded and copied from one reading of it (io::ReadRecord, kept by the
// job around each source's work): what is copied is exactly what was judged, whenever the copy
// is written and whatever happens to the file meanwhile. A file too large to hold is judged and
// copied from the one file opened first, never held in memory.
#include <string>

#include "pixmarl/transforms.hpp"

namespace pixmarl {
namespace {

constexpr std::uint32_t kPngDownsizeSide = 1920;
constexpr std::uint8_t kDefaultQuality = 75;

}  // namespace

void compress_into(const std::filesystem::path& source, const CompressParams& params,
                   OutputWriter& out) {
    const ProbeInfo probe = probe_image(source);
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
    if (!resized && encoded.size() >= probe.bytes) {
        encoded = {};
        out.copy_file(source, stem, extension, kCompressCopiedNote);
    } else {
        out.write_bytes(stem, extension, std::move(encoded));
    }
}

OutputFile compress_op(const std::filesystem::path& source, const std::filesystem::path& out_dir,
                       const CompressParams& params) {
    return write_one_file(out_dir, [&](OutputWriter& out) { compress_into(source, params, out); });
}

}  // namespace pixmarl
