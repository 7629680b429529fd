// Image files: the output formats, opening (decoding by extension), probing (format by content,
// size from the header) and saving with the quality and alpha rules.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pixmarl/error.hpp"
#include "pixmarl/image.hpp"

namespace pixmarl {

enum class OutFormat : std::uint8_t { Png, Jpg, WebP, Bmp, Tiff, Gif };

// "png", "jpg"/"jpeg", "webp", "bmp", "tif"/"tiff", "gif", ASCII letters in any case; anything
// else fails with "不支持的图片格式: {}" naming the lower-cased text.
OutFormat parse_out_format(std::string_view name);

// "Png", "Jpg", "WebP", "Bmp", "Tiff", "Gif": the format's display form in messages.
std::string_view out_format_name(OutFormat format);

// "png", "jpg", "webp", "bmp", "tiff", "gif": the extension every output name gets.
std::string_view out_format_extension(OutFormat format);

// The quick look at one file.
struct ProbeInfo {
    std::string format;  // "png", "jpg", "gif", "webp", "tiff", "bmp", or "img"
    std::uint64_t bytes = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// At most this many bytes are allocated to decode one image.
inline constexpr std::uint64_t kDecodeLimitBytes = 512ull << 20;

// Decodes the whole image (the first frame of multi-frame files) by the file's extension, in
// the decoder's natural pixel type. Fails with "无法打开文件: {}" or "图片解码失败: {}".
Image open_image(const std::filesystem::path& path);

// Recognises the format from the file's first bytes and reads the size from its header without
// decoding pixels.
ProbeInfo probe_image(const std::filesystem::path& path);

// Quality rule shared by the encoders: absent → 85, 0 → 1, above 100 → 100.
std::uint8_t effective_quality(std::optional<std::uint8_t> quality);

// Encodes `image` into a new file at exactly `path`. The file is created exclusively, so an
// existing file is never replaced (that fails with the system's text), and a file that could
// not be completed is removed again. Encoder refusals pass with the codec's own text.
void save_image(const Image& image, const std::filesystem::path& path, OutFormat format,
                std::optional<std::uint8_t> quality);

// The encoded file's bytes, for callers that decide on the result before writing it.
std::vector<std::uint8_t> encode_image(const Image& image, OutFormat format,
                                       std::optional<std::uint8_t> quality);

// 8-bit RGB of the same size: every pixel composited onto white,
// c' = (c·a + 255·(255 − a)) / 255 with integer division.
Image flatten_on_white(const Image& image);

// "不支持的图片格式: {}" and "无法识别的图片格式: {}".
Error unsupported_format_error(std::string_view name);
Error unrecognized_format_error(const std::filesystem::path& path);

}  // namespace pixmarl
