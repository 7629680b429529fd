// Output format names and the two format errors.
#include <string>

#include "pixmarl/format.hpp"
#include "pixmarl/text.hpp"

namespace pixmarl {

// Compares a lowercased copy, so "JPEG" and "jpg" both give Jpg. Nothing is trimmed: ".png" with
// its dot throws.
OutFormat parse_out_format(std::string_view name) {
    std::string lower(name);
    for (char& c : lower) {
        // Folds ASCII letters only, whatever the locale; the bytes of other UTF-8 characters stay
        // intact.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lower == "png") return OutFormat::Png;
    if (lower == "jpg" || lower == "jpeg") return OutFormat::Jpg;
    if (lower == "webp") return OutFormat::WebP;
    if (lower == "bmp") return OutFormat::Bmp;
    if (lower == "tif" || lower == "tiff") return OutFormat::Tiff;
    if (lower == "gif") return OutFormat::Gif;
    throw unsupported_format_error(lower);
}

// unsupported_color_error puts these spellings into its message, so changing one changes that
// text.
std::string_view out_format_name(OutFormat format) {
    switch (format) {
        case OutFormat::Png: return "Png";
        case OutFormat::Jpg: return "Jpg";
        case OutFormat::WebP: return "WebP";
        case OutFormat::Bmp: return "Bmp";
        case OutFormat::Tiff: return "Tiff";
        case OutFormat::Gif: return "Gif";
    }
    return "";
}

// One spelling per format, without a dot; parse_out_format accepts each of them back.
std::string_view out_format_extension(OutFormat format) {
    switch (format) {
        case OutFormat::Png: return "png";
        case OutFormat::Jpg: return "jpg";
        case OutFormat::WebP: return "webp";
        case OutFormat::Bmp: return "bmp";
        case OutFormat::Tiff: return "tiff";
        case OutFormat::Gif: return "gif";
    }
    // Reached only when the value matches no case above; the caller gets an empty extension, not
    // an error.
    return "";
}

// Returns the error instead of throwing it; parse_out_format passes the lowercased name, "heic"
// for "HEIC".
Error unsupported_format_error(std::string_view name) {
    return Error("不支持的图片格式: " + shown_text(name));
}

Error unrecognized_format_error(const std::filesystem::path& path) {
    return Error("无法识别的图片格式: " + path_text(path));
}

}  // namespace pixmarl
