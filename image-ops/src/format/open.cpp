// open_image: decoding chosen by the file's extension alone.
#include <new>
#include <optional>
#include <string>

#include "format/codec.hpp"
#include "format/orientation.hpp"
#include "pixmarl/format.hpp"
#include "pixmarl/text.hpp"

namespace pixmarl {
namespace {

// The extension of the file name in lower case ASCII; a leading dot does not start one.
std::string lower_extension(const std::filesystem::path& path) {
    const std::string& p = path.native();
    std::size_t slash = p.rfind('/');
    std::string_view name = std::string_view(p).substr(slash == std::string::npos ? 0 : slash + 1);
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name == "..") return {};
    std::string ext(name.substr(dot + 1));
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ext;
}

Image decode_by_extension(const std::string& ext, io::InputFile& in) {
    if (ext == "png" || ext == "apng") return codec::decode_png(in);
    if (ext == "jpg" || ext == "jpeg" || ext == "jfif") return codec::decode_jpeg(in);
    if (ext == "gif") return codec::decode_gif(in);
    if (ext == "webp") return codec::decode_webp(in);
    if (ext == "tif" || ext == "tiff") return codec::decode_tiff(in);
    if (ext == "bmp") return codec::decode_bmp(in);
    if (ext == "ico") return codec::decode_ico(in);
    if (ext == "tga") return codec::decode_tga(in);
    if (ext == "pbm" || ext == "pam" || ext == "ppm" || ext == "pgm" || ext == "pnm") {
        return codec::decode_pnm(in);
    }
    throw Error("unsupported file extension");
}

}  // namespace

Image open_image(const std::filesystem::path& path) {
    // The NUL is invisible in the path text, so this message names it.
    if (path.native().find('\0') != std::string::npos) {
        throw Error("无法打开文件: " + path_text(path) + ": " + kNulInPathText);
    }
    std::optional<io::InputFile> in;
    try {
        in.emplace(io::InputFile::open(path));
    } catch (const io::RefusedInput&) {
        throw;  // already names the path and tells why
    } catch (const std::bad_alloc&) {
        throw;  // no fault of the file's (see below)
    } catch (const std::exception&) {
        throw context_error(io::cannot_open_text(path));
    }
    try {
        Image image = decode_by_extension(lower_extension(path), *in);
        // Every operation works on the picture as it is meant to be seen; the EXIF tag that
        // says how to turn it does not survive any re-encode.
        return apply_orientation(std::move(image), read_orientation(*in));
    } catch (const std::bad_alloc&) {
        // Running out of memory says nothing about the file: work made ahead is done again at
        // its turn, and only there does it become the file's failure, in words of its own.
        throw;
    } catch (const std::exception&) {
        // Damaged data, a wrong extension and the decode limit all read the same to the user.
        throw context_error("图片解码失败: " + path_text(path));
    }
}

}  // namespace pixmarl
