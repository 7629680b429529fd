// The parameter readers of every operation the runner calls itself.
#include "core/op_params.hpp"

#include "pixmarl/error.hpp"
#include "pixmarl/text.hpp"

namespace pixmarl::app {
namespace {

// The member `key` of `params`, or nothing when params is no object or lacks the key.
const Json* member(const Json& params, const char* key) {
    // A missing key and a non-object both come back as a null pointer, so the readers below need a
    // single test. A found pointer refers into `params` and is good only while that JSON lives
    // unchanged.
    if (!params.is_object()) return nullptr;
    auto it = params.find(key);
    return it == params.end() ? nullptr : &*it;
}

// Hands on the full 64 bits so that each caller picks its own narrowing: param_unsigned wraps,
// param_quality clamps.
std::optional<std::uint64_t> unsigned_value(const Json& params, const char* key) {
    const Json* value = member(params, key);
    if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
    return value->get<std::uint64_t>();
}

// Turns an absent parameter into the job's failure. Callers apply it field by field, so the order
// of those calls decides which message is reported when several are missing.
template <typename T>
T required(std::optional<T> value, const char* message) {
    if (!value) throw Error(message);
    return std::move(*value);
}

float clamp_opacity(float opacity) {
    // A page that sends a percentage (60) instead of a fraction gets full opacity.
    if (opacity < 0.05f) return 0.05f;
    if (opacity > 1.0f) return 1.0f;
    return opacity;
}

// What both watermark styles share, read in their common order: opacity, pos, margin.
template <typename Style>
void read_placement(const Json& params, float default_opacity, Style& style) {
    // The clamp also covers the default. Of the three reads here, only pos can fail, when its text
    // names no known position.
    style.opacity = clamp_opacity(param_fraction(params, "opacity").value_or(default_opacity));
    style.pos = parse_pos_param(params);
    style.margin = param_unsigned(params, "margin").value_or(24);
}

}  // namespace

std::optional<std::uint32_t> param_unsigned(const Json& params, const char* key) {
    auto value = unsigned_value(params, key);
    if (!value) return std::nullopt;
    // A value past 32 bits wraps but still counts as present: 2^32 gives 0, which satisfies a
    // required parameter.
    return static_cast<std::uint32_t>(*value);
}

std::optional<std::uint8_t> param_quality(const Json& params) {
    auto value = unsigned_value(params, "quality");
    if (!value) return std::nullopt;
    // Both bounds are tested before the narrowing to 8 bits; cast first, 300 would turn into 44
    // instead of 100. A zero counts as given and becomes 1.
    if (*value == 0) return 1;
    if (*value > 100) return 100;
    return static_cast<std::uint8_t>(*value);
}

std::optional<float> param_fraction(const Json& params, const char* key) {
    const Json* value = member(params, key);
    if (value == nullptr || !value->is_number()) return std::nullopt;
    // Integers count too, so a plain 1 reads as 1.0.
    return static_cast<float>(value->get<double>());
}

std::optional<std::string> param_text(const Json& params, const char* key) {
    const Json* value = member(params, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<bool> param_switch(const Json& params, const char* key) {
    const Json* value = member(params, key);
    if (value == nullptr || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

// Anything but an array gives an empty list, not a failure. Empty strings are kept and counted.
std::vector<std::string> collect_string_array(const Json& array) {
    std::vector<std::string> texts;
    if (!array.is_array()) return texts;
    for (const Json& element : array) {
        if (element.is_string()) texts.push_back(element.get<std::string>());
    }
    return texts;
}

// Only an absent or null "resize" means no resizing. Another type, such as 5, is present but has
// no keys, so it fails for its missing mode.
std::optional<ResizeSpec> parse_resize_spec(const Json& params) {
    const Json* resize = member(params, "resize");
    if (resize == nullptr || resize->is_null()) return std::nullopt;

    std::string mode = required(param_text(*resize, "mode"), "resize 缺少 mode");
    // All three are read before the mode decides which it needs.
    auto value = param_unsigned(*resize, "value");
    auto width = param_unsigned(*resize, "width");
    auto height = param_unsigned(*resize, "height");

    // Mode names match exactly, case included. Numbers the chosen mode does not use are ignored:
    // maxSide with only a width still fails for its missing value.
    if (mode == "maxSide")
        return ResizeSpec{ResizeMode::MaxSide, required(value, "maxSide 缺少 value")};
    if (mode == "maxWidth") {
        return ResizeSpec{ResizeMode::MaxWidth, required(value, "maxWidth 缺少 value")};
    }
    if (mode == "maxHeight") {
        return ResizeSpec{ResizeMode::MaxHeight, required(value, "maxHeight 缺少 value")};
    }
    if (mode == "force") {
        // With both missing, the message names the width.
        std::uint32_t w = required(width, "force 缺少 width");
        std::uint32_t h = required(height, "force 缺少 height");
        return ResizeSpec{ResizeMode::Force, w, h};
    }
    if (mode == "fitWidth") {
        return ResizeSpec{ResizeMode::FitWidth, required(width, "fitWidth 缺少 width")};
    }
    if (mode == "fitHeight") {
        return ResizeSpec{ResizeMode::FitHeight, required(height, "fitHeight 缺少 height")};
    }
    throw Error("未知 resize 模式: " + shown_text(mode));
}

// Only a missing or non-text "pos" falls back to "br"; an empty string goes to the parser as it
// is.
WatermarkPos parse_pos_param(const Json& params) {
    return parse_watermark_pos(param_text(params, "pos").value_or("br"));
}

ConvertParams read_convert_params(const Json& params) {
    ConvertParams out;
    // Checked first, so a missing format is reported ahead of any trouble in "resize".
    out.format = parse_out_format(required(param_text(params, "format"), "缺少 format 参数"));
    out.quality = param_quality(params);
    out.resize = parse_resize_spec(params);
    return out;
}

CompressParams read_compress_params(const Json& params) {
    CompressParams out;
    out.quality = param_quality(params);
    out.png_downsize = param_switch(params, "pngDownsize").value_or(false);
    return out;
}

ResizeOpParams read_resize_params(const Json& params) {
    ResizeOpParams out;
    // Unlike in convert, the resize is compulsory here. Without "resize" this message is thrown,
    // while an empty object already fails inside parse_resize_spec for its missing mode.
    out.spec = required(parse_resize_spec(params), "缺少 resize 参数");
    out.quality = param_quality(params);
    return out;
}

CropParams read_crop_params(const Json& params) {
    CropParams out;
    // Zero passes all four reads; only absence or a wrong kind fails here, in the order x, y,
    // width, height.
    out.x = required(param_unsigned(params, "x"), "缺少 x");
    out.y = required(param_unsigned(params, "y"), "缺少 y");
    out.width = required(param_unsigned(params, "width"), "缺少 width");
    out.height = required(param_unsigned(params, "height"), "缺少 height");
    out.quality = param_quality(params);
    return out;
}

RotateParams read_rotate_params(const Json& params) {
    RotateParams out;
    out.degrees = required(param_unsigned(params, "deg"), "缺少 deg");
    out.quality = param_quality(params);
    return out;
}

FlipParams read_flip_params(const Json& params) {
    FlipParams out;
    // The direction has no default, and only a JSON boolean counts: 1 or "true" is reported as
    // missing.
    out.horizontal = required(param_switch(params, "horizontal"), "缺少 horizontal");
    out.quality = param_quality(params);
    return out;
}

SplitParams read_split_params(const Json& params) {
    SplitParams out;
    out.value = required(param_unsigned(params, "value"), "split 缺少 value");
    // Only the exact text "height" selects splitting by height; any other text, like an absent
    // key, means by count. The value is required either way.
    out.by_count = param_text(params, "by").value_or("count") != "height";
    out.quality = param_quality(params);
    return out;
}

TextWatermarkParams read_text_watermark_params(const Json& params) {
    TextWatermarkParams out;
    // An empty text is present and passes this check.
    out.style.text = required(param_text(params, "text"), "缺少水印文字");
    out.style.font_size = param_unsigned(params, "fontSize");
    out.style.color = param_text(params, "color").value_or("ffffff");
    read_placement(params, 0.6f, out.style);
    out.quality = param_quality(params);
    return out;
}

LogoWatermarkParams read_logo_watermark_params(const Json& params) {
    LogoWatermarkParams out;
    out.style.logo_path = required(param_text(params, "logoPath"), "缺少 LOGO 图片路径");
    // The watermark clamps the fraction itself.
    out.style.max_width_fraction = param_fraction(params, "maxWidthFraction").value_or(0.25f);
    // The logo's default opacity is 0.8, against 0.6 for text.
    read_placement(params, 0.8f, out.style);
    out.quality = param_quality(params);
    return out;
}

bool read_pdf_native(const Json& params) {
    // Any mode other than the exact text "native" gives false, without a failure.
    return param_text(params, "mode").value_or("a4") == "native";
}

StitchParams read_stitch_params(const Json& params) {
    StitchParams out;
    // Any direction other than the exact text "horizontal" stitches vertically.
    out.horizontal = param_text(params, "dir").value_or("vertical") == "horizontal";
    out.quality = param_quality(params);
    return out;
}

QrJobParams read_qr_params(const Json& params) {
    const Json* texts = member(params, "texts");
    if (texts == nullptr || !texts->is_array()) throw Error("qrcode 需要 texts 参数");
    QrJobParams out;
    out.texts = collect_string_array(*texts);
    // The count is taken after non-strings were dropped: 201 elements with one number among them
    // pass as 200, while [1, 2] fails here as empty.
    if (out.texts.empty() || out.texts.size() > 200) throw Error("二维码内容需要 1~200 行");
    out.qr.size = param_unsigned(params, "size").value_or(512);
    out.qr.margin = param_unsigned(params, "margin").value_or(2);
    return out;
}

}  // namespace pixmarl::app
