// probe_image: the format from the first bytes, the size from the header, no pixels decoded.
#include <sys/stat.h>

#include <cerrno>
#include <new>
#include <optional>
#include <utility>

#include "format/codec.hpp"
#include "format/orientation.hpp"
#include "format/sniff.hpp"
#include "pixmarl/format.hpp"
#include "pixmarl/text.hpp"

namespace pixmarl {
namespace {

codec::Size read_size(codec::SniffedFormat format, io::InputFile& in) {
    using codec::SniffedFormat;
    switch (format) {
        case SniffedFormat::Png:
            return codec::png_size(in);
        case SniffedFormat::Jpeg:
            return codec::jpeg_size(in);
        case SniffedFormat::Gif:
            return codec::gif_size(in);
        case SniffedFormat::WebP:
            return codec::webp_size(in);
        case SniffedFormat::Tiff:
            return codec::tiff_size(in);
        case SniffedFormat::Bmp:
            return codec::bmp_size(in);
        case SniffedFormat::Ico:
            return codec::ico_size(in);
        case SniffedFormat::Pnm:
            return codec::pnm_size(in);
        default:
            throw Error("no decoder for this format");
    }
}

const char* format_name(codec::SniffedFormat format) {
    using codec::SniffedFormat;
    switch (format) {
        case SniffedFormat::Png:
            return "png";
        case SniffedFormat::Jpeg:
            return "jpg";
        case SniffedFormat::Gif:
            return "gif";
        case SniffedFormat::WebP:
            return "webp";
        case SniffedFormat::Tiff:
            return "tiff";
        case SniffedFormat::Bmp:
            return "bmp";
        default:
            return "img";
    }
}

}  // namespace

ProbeInfo probe_image(const std::filesystem::path& path) {
    ProbeInfo info;
    // The NUL is invisible in the path text, so this message names it.
    if (path.native().find('\0') != std::string::npos) {
        throw Error("无法读取文件: " + path_text(path) + ": " + kNulInPathText);
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        throw Error("无法读取文件: " + path_text(path), std::make_exception_ptr(os_error(errno)));
    }
    info.bytes = static_cast<std::uint64_t>(st.st_size);

    std::optional<io::InputFile> in;
    try {
        in.emplace(io::InputFile::open(path));
    } catch (const io::RefusedInput&) {
        throw;  // already names the path and tells why
    } catch (const std::bad_alloc&) {
        throw;  // no fault of the file's
    } catch (const std::exception&) {
        throw context_error(io::cannot_open_text(path));
    }

    std::uint8_t head[codec::kSniffBytes];
    std::size_t got = 0;
    try {
        // The size of what is read: where the file is read once (io::ReadRecord), the bytes
        // held, whatever the file has become since.
        if (!in->is_folder()) info.bytes = in->size();
        got = in->read(head, sizeof head);
        in->seek(0);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        throw context_error("识别图片格式失败");
    }

    std::optional<codec::SniffedFormat> format = codec::sniff_format({head, got});
    if (!format) throw unrecognized_format_error(path);

    try {
        codec::Size size = read_size(*format, *in);
        // The size as the picture is seen, as open_image turns it.
        if (orientation_swaps_sides(read_orientation(*in))) std::swap(size.width, size.height);
        info.width = size.width;
        info.height = size.height;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        throw context_error("读取图片尺寸失败");
    }
    info.format = format_name(*format);
    return info;
}

}  // namespace pixmarl
