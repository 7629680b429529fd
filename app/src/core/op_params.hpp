// Reading a job's JSON parameters into the typed parameters of each operation.
//
// Parameters are looked up by exact key in `params` when it is a JSON object (anything else has
// no keys). Each is read as one kind; a value of another JSON type counts as absent, and then
// the parameter takes its default or fails the job with its message (a pixmarl::Error). The
// readers check in a fixed order and the first failing check decides the message.
//
// Integers are told apart the way the JSON text wrote them: only a value parsed from a
// non-negative integer literal (nlohmann's number_unsigned) counts as unsigned or quality;
// negative integers, fractions, exponents and integers beyond 2^64 - 1 do not. C++ callers
// building parameters must therefore use unsigned literals (`80u`).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/shell.hpp"
#include "pixmarl/qrcode.hpp"
#include "pixmarl/resize.hpp"
#include "pixmarl/transforms.hpp"
#include "pixmarl/watermark.hpp"

namespace pixmarl::app {

// The kinds. Each gives nothing when the key is absent or its value does not count.
// unsigned: a non-negative integer, cut to its low 32 bits (2^32 + 5 gives 5).
std::optional<std::uint32_t> param_unsigned(const Json& params, const char* key);
// quality: a non-negative integer clamped on its full value to 1..100.
std::optional<std::uint8_t> param_quality(const Json& params);
// fraction: any number, as a double rounded to float.
std::optional<float> param_fraction(const Json& params, const char* key);
// text: a string exactly as sent, the empty string included.
std::optional<std::string> param_text(const Json& params, const char* key);
// switch: true or false.
std::optional<bool> param_switch(const Json& params, const char* key);

// The string elements of a JSON array, in order; other elements are skipped.
std::vector<std::string> collect_string_array(const Json& array);

// The "resize" object: nothing when absent or null, else the resize request or its message.
std::optional<ResizeSpec> parse_resize_spec(const Json& params);

// "pos", "br" when it is not a text; an unknown name fails with the position parser's message.
WatermarkPos parse_pos_param(const Json& params);

// Per operation.
ConvertParams read_convert_params(const Json& params);
CompressParams read_compress_params(const Json& params);

struct ResizeOpParams {
    ResizeSpec spec;
    std::optional<std::uint8_t> quality;
};
ResizeOpParams read_resize_params(const Json& params);

struct CropParams {
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
    std::optional<std::uint8_t> quality;
};
CropParams read_crop_params(const Json& params);

struct RotateParams {
    std::uint32_t degrees = 0;  // any value passes here; the rotation accepts 90, 180, 270
    std::optional<std::uint8_t> quality;
};
RotateParams read_rotate_params(const Json& params);

struct FlipParams {
    bool horizontal = false;
    std::optional<std::uint8_t> quality;
};
FlipParams read_flip_params(const Json& params);

struct SplitParams {
    bool by_count = true;
    std::uint32_t value = 0;
    std::optional<std::uint8_t> quality;
};
SplitParams read_split_params(const Json& params);

struct TextWatermarkParams {
    TextWatermark style;
    std::optional<std::uint8_t> quality;
};
TextWatermarkParams read_text_watermark_params(const Json& params);

struct LogoWatermarkParams {
    LogoWatermark style;
    std::optional<std::uint8_t> quality;
};
LogoWatermarkParams read_logo_watermark_params(const Json& params);

// "pdf": true for pages of each image's own size ("native"), false for A4.
bool read_pdf_native(const Json& params);

struct StitchParams {
    bool horizontal = false;
    std::optional<std::uint8_t> quality;
};
StitchParams read_stitch_params(const Json& params);

struct QrJobParams {
    std::vector<std::string> texts;  // 1 to 200, as sent (the QR operation trims them)
    QrParams qr;
};
QrJobParams read_qr_params(const Json& params);

}  // namespace pixmarl::app
