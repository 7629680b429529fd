// QR code images: one greyscale PNG per text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "pixmarl/error.hpp"
#include "pixmarl/names.hpp"

namespace pixmarl {

struct QrParams {
    std::uint32_t size = 512;  // requested side in pixels
    std::uint32_t margin = 2;  // quiet zone in modules, at most 8 used
};

// The trimmed text at level M in the smallest version, written as "qr-{stem}-{hash}.png" at a
// free name. Fails with "二维码内容为空", "二维码编码失败: {}" or the PNG writer's text. A job
// that makes several codes passes its TakenNames.
OutputFile make_qr_code(std::string_view text, const std::filesystem::path& out_dir,
                        const QrParams& params, TakenNames* taken = nullptr);

// "二维码编码失败: {}" with the encoder's own text ("data too long" when even version 40 is
// too small).
Error qr_encode_error(std::string_view encoder_text);

// The first n characters of the text, made safe for a file name.
std::string qr_name_stem(std::string_view text, std::size_t n);

// SipHash-1-3 with the key (0, 0).
std::uint64_t siphash13(std::span<const std::uint8_t> bytes);

}  // namespace pixmarl
