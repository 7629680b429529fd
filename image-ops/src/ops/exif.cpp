// EXIF as the user meets it: where the payload lies in a file, its fields as texts, and a copy
// of the image without any metadata.
#include "pixmarl/exif.hpp"

#include <string>

#include "ops/exif_locate.hpp"
#include "ops/exif_reader.hpp"
#include "ops/exif_texts.hpp"
#include "pixmarl/format.hpp"

namespace pixmarl {

std::optional<ByteRange> find_exif_payload(std::span<const std::uint8_t> file) {
    exif::MemorySource source(file);
    const std::optional<exif::Span64> payload = exif::locate_payload(source);
    if (!payload) return std::nullopt;
    return ByteRange{static_cast<std::size_t>(payload->start),
                     static_cast<std::size_t>(payload->length)};
}

std::vector<ExifField> read_exif_fields(const std::filesystem::path& path) {
    // Read failures pass bare with the system's text. The file is read only where the container
    // walk and the IFDs lead, so a large TIFF is not loaded whole.
    io::InputFile in = io::InputFile::open(path);
    exif::FileSource file(in);
    const std::optional<exif::Span64> payload = exif::locate_payload(file);
    if (!payload) throw Error("该文件未找到 EXIF 元数据");
    exif::WindowSource data(file, *payload);
    std::vector<exif::Field> fields;
    try {
        fields = exif::read_fields(data);
    } catch (const exif::ReadError& e) {
        throw Error(std::string("EXIF 解析失败: ") + e.what());
    }
    return exif::field_texts(fields);
}

OutputFile strip_exif(const std::filesystem::path& path, const std::filesystem::path& out_dir,
                      std::optional<std::uint8_t> quality) {
    // Probing first, so a file that is no image reports the probe's failure, not the decoder's.
    parse_out_format(probe_image(path).format);
    const Image image = open_image(path);
    // The encoders write pixels only: nothing of the source's metadata reaches the copy.
    OutputFile out = save_like_source(image, path, out_dir, quality);
    out.note = "已通过重编码剥离全部元数据（EXIF/GPS 等）";
    return out;
}

}  // namespace pixmarl
