// exifStrip: a copy of the image without any metadata, by re-encoding its pixels.
#include "pixmarl/format.hpp"
#include "pixmarl/transforms.hpp"

namespace pixmarl {

void strip_exif_into(const std::filesystem::path& path, std::optional<std::uint8_t> quality,
                     OutputWriter& out) {
    // Probing first, so a file that is no image reports the probe's failure, not the decoder's.
    parse_out_format(probe_image(path).format);
    const Image image = open_image(path);
    // The encoders write pixels only: nothing of the source's metadata reaches the copy.
    write_like_source(image, path, quality, out, "已通过重编码剥离全部元数据（EXIF/GPS 等）");
}

OutputFile strip_exif(const std::filesystem::path& path, const std::filesystem::path& out_dir,
                      std::optional<std::uint8_t> quality) {
    return write_one_file(out_dir, [&](OutputWriter& out) { strip_exif_into(path, quality, out); });
}

}  // namespace pixmarl
