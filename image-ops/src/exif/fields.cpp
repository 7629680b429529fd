// EXIF as the user meets it: where the payload lies in a file and its fields as texts.
#include "pixmarl/exif.hpp"

#include <string>

#include "exif/locate.hpp"
#include "exif/reader.hpp"
#include "exif/texts.hpp"
#include "util/file_io.hpp"

namespace pixmarl {

std::optional<ByteRange> find_exif_payload(std::span<const std::uint8_t> file) {
    exif::MemorySource source(file);
    const std::optional<exif::Span64> payload = exif::locate_payload(source);
    if (!payload) return std::nullopt;
    return ByteRange{static_cast<std::size_t>(payload->start),
                     static_cast<std::size_t>(payload->length)};
}

std::vector<ExifField> read_exif_fields(const std::filesystem::path& path) {
    // Read failures pass bare with the system's text; an input refused as no file (a FIFO, a
    // device, a folder) names its path and why. The file is read only where the container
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

}  // namespace pixmarl
