// Reading a job's JSON parameters: every message in check order, and how each kind of value
// counts.
#include "core/op_params.hpp"

#include "core/op_runner.hpp"
#include "support/app_test_support.hpp"

namespace pixmarl::app {
namespace {

using test::RecordingShell;

// One row: the operation, its parameters as JSON text, and the complete message expected, compared
// for equality and not as a fragment.
struct MessageCase {
    const char* op;
    const char* params;
    const char* message;
};

class ParameterMessage : public testing::TestWithParam<MessageCase> {};

// Run through the runner: the message fails the job before any operation looks at the file.
TEST_P(ParameterMessage, FailsTheJob) {
    // Neither the picture nor the output folder exists. If an operation opened the file before its
    // parameters were read, the outcome would be about the missing file and not the message of the
    // row.
    const MessageCase& c = GetParam();
    RecordingShell shell;
    JobTask task;
    task.shell = &shell;
    task.job_id = "job-1-1";
    task.op = c.op;
    task.paths = {"/no/such/picture.png"};
    task.out_dir = "/no/such/folder";
    task.params = Json::parse(c.params);
    EXPECT_EQ(test::error_message([&] { run_op(task); }), c.message) << c.params;
}

// Rows with two bad values fix the order of the checks: a format of 5 beside a resize of "x"
// complains about the format, and a missing text is reported before the bad position "zz". Numbers
// must be whole, non-negative JSON integers, so 10.0, 1.5, -1 and "1" all count as missing. The
// format is put into lower case before it is looked up and shown, so "JPE" appears as jpe, while
// resize modes and positions must match in case: "maxside" and "BR" are refused.
INSTANTIATE_TEST_SUITE_P(
    Table, ParameterMessage,
    testing::Values(
        MessageCase{"convert", "null", "缺少 format 参数"},
        MessageCase{"convert", R"({"format": 5, "resize": "x"})", "缺少 format 参数"},
        MessageCase{"convert", R"({"format": "JPE", "resize": "x"})", "不支持的图片格式: jpe"},
        MessageCase{"convert", R"({"format": "png", "resize": "x"})", "resize 缺少 mode"},
        MessageCase{"convert", R"({"format": "png", "resize": {"mode": "maxside", "value": 5}})",
                    "未知 resize 模式: maxside"},
        MessageCase{"resize", R"({})", "缺少 resize 参数"},
        MessageCase{"resize", R"({"resize": null})", "缺少 resize 参数"},
        MessageCase{"resize", R"({"resize": true})", "resize 缺少 mode"},
        MessageCase{"resize", R"({"resize": {"mode": 1}})", "resize 缺少 mode"},
        MessageCase{"resize", R"({"resize": {"mode": "maxSide", "value": -1}})",
                    "maxSide 缺少 value"},
        MessageCase{"resize", R"({"resize": {"mode": "maxWidth", "width": 10}})",
                    "maxWidth 缺少 value"},
        MessageCase{"resize", R"({"resize": {"mode": "maxHeight", "value": 1.5}})",
                    "maxHeight 缺少 value"},
        MessageCase{"resize", R"({"resize": {"mode": "force", "height": 600}})",
                    "force 缺少 width"},
        MessageCase{"resize", R"({"resize": {"mode": "force", "width": 600}})",
                    "force 缺少 height"},
        MessageCase{"resize", R"({"resize": {"mode": "fitWidth", "value": 600}})",
                    "fitWidth 缺少 width"},
        MessageCase{"resize", R"({"resize": {"mode": "fitHeight", "value": 600}})",
                    "fitHeight 缺少 height"},
        MessageCase{"resize", R"({"resize": {"mode": ""}})", "未知 resize 模式: "},
        MessageCase{"crop", "null", "缺少 x"},
        MessageCase{"crop", R"({"x": 10.0, "y": 1, "width": 1, "height": 1})", "缺少 x"},
        MessageCase{"crop", R"({"x": 1, "y": "1", "width": 1, "height": 1})", "缺少 y"},
        MessageCase{"crop", R"({"x": 1, "y": 1, "width": -1, "height": 1})", "缺少 width"},
        MessageCase{"crop", R"({"x": 1, "y": 1, "width": 1})", "缺少 height"},
        MessageCase{"rotate", R"({"deg": "90"})", "缺少 deg"},
        MessageCase{"flip", R"({"horizontal": 1})", "缺少 horizontal"},
        MessageCase{"split", R"({"by": "height"})", "split 缺少 value"},
        MessageCase{"watermarkText", R"({"pos": "zz"})", "缺少水印文字"},
        MessageCase{"watermarkText", R"({"text": "a", "pos": "BR"})",
                    "水印位置应为九宫格 tl/tc/tr/ml/c/mr/bl/bc/br，收到: BR"},
        MessageCase{"watermarkLogo", R"({"logoPath": 1, "pos": "zz"})", "缺少 LOGO 图片路径"},
        MessageCase{"watermarkLogo", R"({"logoPath": "logo.png", "pos": ""})",
                    "水印位置应为九宫格 tl/tc/tr/ml/c/mr/bl/bc/br，收到: "},
        // A text is shown whole: messages are C strings, so a NUL shows as \0.
        MessageCase{"convert", R"({"format": "png\u0000x"})", "不支持的图片格式: png\\0x"},
        MessageCase{"resize", R"({"resize": {"mode": "max\u0000Side", "value": 5}})",
                    "未知 resize 模式: max\\0Side"},
        MessageCase{"watermarkText", R"({"text": "a", "pos": "br\u0000"})",
                    "水印位置应为九宫格 tl/tc/tr/ml/c/mr/bl/bc/br，收到: br\\0"},
        MessageCase{"qrcode", R"({})", "qrcode 需要 texts 参数"},
        MessageCase{"qrcode", R"({"texts": "a"})", "qrcode 需要 texts 参数"},
        MessageCase{"qrcode", R"({"texts": []})", "二维码内容需要 1~200 行"},
        MessageCase{"qrcode", R"({"texts": [[], {}, 1]})", "二维码内容需要 1~200 行"}));

TEST(ParameterMessage, MoreThanTwoHundredQrTexts) {
    Json texts = Json::array();
    // One text over the limit of 200.
    for (int i = 0; i < 201; ++i) texts.push_back("t");
    EXPECT_EQ(test::error_message([&] {
                  read_qr_params(Json::object({{"texts", texts}}));
              }),
              "二维码内容需要 1~200 行");
    // Erasing one text leaves exactly 200 strings, and the 300 numbers added next bring the array
    // to 500 entries. The reader must accept it, because the limit is applied to the strings that
    // are kept and not to the length of the array.
    texts.erase(texts.begin());
    for (int i = 0; i < 300; ++i) texts.push_back(Json::parse("7"));
    EXPECT_EQ(read_qr_params(Json::object({{"texts", texts}})).texts.size(), 200u);
}

TEST(ParameterKinds, Quality) {
    // Integers are clamped to 1 to 100, and anything else gives no quality. 4294967346 is 2^32 +
    // 50: it must give 100, where cutting it to 32 bits before the clamp would give 50.
    // 18446744073709551615 is the largest unsigned 64-bit integer and still clamps to 100; the
    // next number up no longer fits an integer and is treated like any other non-integer. A
    // negative number is not raised to 1 but ignored.
    const std::vector<std::pair<const char*, std::optional<int>>> cases = {
        {"0", 1},
        {"1", 1},
        {"85", 85},
        {"100", 100},
        {"250", 100},
        {"4294967346", 100},
        {"18446744073709551615", 100},
        {"-3", {}},
        {"80.5", {}},
        {"80.0", {}},
        {"8e1", {}},
        {"\"80\"", {}},
        {"null", {}},
        {"true", {}},
        {"18446744073709551616", {}},
    };
    for (const auto& [text, expected] : cases) {
        // The value is spliced in as text so that the parser decides its kind: 80 becomes an
        // integer, while 80.0 and 8e1 become floating-point numbers.
        auto quality = param_quality(Json::parse(std::string(R"({"quality": )") + text + "}"));
        EXPECT_EQ(quality.has_value(), expected.has_value()) << text;
        // Both must hold a value before they are dereferenced; a mismatch in presence has already
        // been reported by the line above.
        if (quality && expected) {
            EXPECT_EQ(*quality, *expected) << text;
        }
    }
    // Parameters that are not an object have no keys, which reads as an absent quality and does
    // not throw.
    EXPECT_FALSE(param_quality(Json::parse("[80]")));
}

TEST(ParameterKinds, UnsignedKeepsTheLow32Bits) {
    // Large integers wrap here, unlike the quality, which is clamped: 4294967296 is 2^32 and
    // becomes 0, and 4294967301 is 2^32 + 5 and becomes 5.
    const Json params = Json::parse(
        R"({"a": 4294967296, "b": 4294967301, "c": 7, "d": -1, "e": 7.0, "f": "7", "g": 1e3})");
    EXPECT_EQ(param_unsigned(params, "a"), 0u);
    EXPECT_EQ(param_unsigned(params, "b"), 5u);
    EXPECT_EQ(param_unsigned(params, "c"), 7u);
    // A negative number, a floating-point number (even a whole one such as 7.0 or 1e3), a string
    // and an absent key all read as no value.
    for (const char* key : {"d", "e", "f", "g", "missing"}) {
        EXPECT_FALSE(param_unsigned(params, key)) << key;
    }
    // The crop reader narrows in the same way: 4294967303 is 2^32 + 7, so x is 7.
    EXPECT_EQ(
        read_crop_params(Json::parse(R"({"x": 4294967303, "y": 0, "width": 1, "height": 2})")).x,
        7u);
}

TEST(ParameterKinds, TextSwitchAndList) {
    const Json params =
        Json::parse(R"({"t": " x ", "e": "", "s": false, "n": 0, "l": ["a", 1, "b"]})");
    // Text is passed on untrimmed, and an empty string is a value of its own, distinct from an
    // absent one.
    EXPECT_EQ(param_text(params, "t"), " x ");
    EXPECT_EQ(param_text(params, "e"), "");
    EXPECT_FALSE(param_text(params, "n"));
    // Comparing with false checks that the switch is present and off. EXPECT_FALSE on the
    // optional, as used for "n" below, checks that there is no value at all.
    EXPECT_EQ(param_switch(params, "s"), false);
    EXPECT_FALSE(param_switch(params, "n"));
    // Entries that are not strings are skipped, and the rest keep their order.
    EXPECT_EQ(collect_string_array(params["l"]), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(param_text(Json::parse(R"(["t"])"), "t"));
}

TEST(ParameterReaders, ConvertAndResize) {
    // For a convert the resize is optional, so null means no resize; the resize operation itself
    // reports the same null as a missing parameter. "JPEG" shows that the format ignores case and
    // that this spelling leads to Jpg.
    ConvertParams convert =
        read_convert_params(Json::parse(R"({"format": "JPEG", "resize": null})"));
    EXPECT_EQ(convert.format, OutFormat::Jpg);
    EXPECT_FALSE(convert.resize);
    EXPECT_FALSE(convert.quality);

    // The mode decides which key is read. fitHeight takes "height" and stores it in spec.value;
    // the "value" of 5 is ignored.
    ResizeOpParams fit = read_resize_params(
        Json::parse(R"({"resize": {"mode": "fitHeight", "height": 800, "value": 5}})"));
    EXPECT_EQ(fit.spec.mode, ResizeMode::FitHeight);
    EXPECT_EQ(fit.spec.value, 800u);

    // force needs both sides: the width goes into spec.value and the height into spec.height, so
    // 300 and 200 arrive there and the stray 9 is dropped.
    ResizeOpParams force = read_resize_params(Json::parse(
        R"({"resize": {"mode": "force", "width": 300, "height": 200, "value": 9}, "quality": 50})"));
    EXPECT_EQ(force.spec.mode, ResizeMode::Force);
    EXPECT_EQ(force.spec.value, 300u);
    EXPECT_EQ(force.spec.height, 200u);
    EXPECT_EQ(force.quality, 50);

    // Zero is accepted at this stage. The reader refuses a side that is absent or not an unsigned
    // integer, not one that is too small.
    ResizeOpParams zero =
        read_resize_params(Json::parse(R"({"resize": {"mode": "maxSide", "value": 0}})"));
    EXPECT_EQ(zero.spec.mode, ResizeMode::MaxSide);
    EXPECT_EQ(zero.spec.value, 0u);
}

TEST(ParameterReaders, TextWatermark) {
    struct Case {
        const char* params;
        float opacity;
    };
    // The opacity is kept within 0.05 and 1, so 60 becomes 1 and both 0 and -1 become 0.05. Unlike
    // the sizes, it may be an integer or a fraction, and negative numbers are clamped, not
    // ignored. Without the key it is 0.6.
    for (const Case& c :
         {Case{R"({"text": "a", "opacity": 60})", 1.0f},
          Case{R"({"text": "a", "opacity": 0})", 0.05f},
          Case{R"({"text": "a", "opacity": -1})", 0.05f},
          Case{R"({"text": "a", "opacity": 0.3})", 0.3f}, Case{R"({"text": "a"})", 0.6f}}) {
        EXPECT_FLOAT_EQ(read_text_watermark_params(Json::parse(c.params)).style.opacity, c.opacity)
            << c.params;
    }
    // Values of the right kind are kept even when empty or zero; the defaults do not replace them.
    // A position that is not text (5) falls back to BR, whereas text that names no position fails
    // the job.
    TextWatermarkParams p = read_text_watermark_params(
        Json::parse(R"({"text": "", "fontSize": 0, "color": "", "pos": 5, "margin": 3})"));
    EXPECT_EQ(p.style.text, "");
    EXPECT_EQ(p.style.font_size, 0u);
    EXPECT_EQ(p.style.color, "");
    EXPECT_EQ(p.style.pos, WatermarkPos::BR);
    EXPECT_EQ(p.style.margin, 3u);

    TextWatermarkParams defaults = read_text_watermark_params(Json::parse(R"({"text": "x"})"));
    // There is no default font size to fill in: the field stays empty, which differs from the
    // explicit 0 above.
    EXPECT_FALSE(defaults.style.font_size);
    EXPECT_EQ(defaults.style.color, "ffffff");
    EXPECT_EQ(defaults.style.margin, 24u);
    EXPECT_EQ(read_text_watermark_params(Json::parse(R"({"text": "x", "pos": "tl"})")).style.pos,
              WatermarkPos::TL);
}

TEST(ParameterReaders, LogoWatermark) {
    // The path is the one required key; the remaining fields come from the defaults checked below.
    LogoWatermarkParams p = read_logo_watermark_params(Json::parse(R"({"logoPath": "l.png"})"));
    EXPECT_EQ(p.style.logo_path, "l.png");
    EXPECT_FLOAT_EQ(p.style.max_width_fraction, 0.25f);
    EXPECT_FLOAT_EQ(p.style.opacity, 0.8f);
    EXPECT_EQ(p.style.pos, WatermarkPos::BR);
    EXPECT_EQ(p.style.margin, 24u);
    // The watermark itself clamps the width fraction.
    EXPECT_FLOAT_EQ(
        read_logo_watermark_params(Json::parse(R"({"logoPath": "l.png", "maxWidthFraction": 7})"))
            .style.max_width_fraction,
        7.0f);
}

TEST(ParameterReaders, ChoicesMatchExactly) {
    // These choices have a fallback and no error: a spelling that does not match exactly, case
    // included, selects the other branch. "Height" therefore splits by count, "NATIVE" is not
    // native, and "Horizontal" is not horizontal. A watermark position or resize mode spelled
    // wrongly fails instead.
    EXPECT_TRUE(read_split_params(Json::parse(R"({"value": 3, "by": "Height"})")).by_count);
    EXPECT_FALSE(read_split_params(Json::parse(R"({"value": 3, "by": "height"})")).by_count);
    EXPECT_FALSE(read_pdf_native(Json::parse(R"({"mode": "NATIVE"})")));
    EXPECT_TRUE(read_pdf_native(Json::parse(R"({"mode": "native"})")));
    EXPECT_FALSE(read_stitch_params(Json::parse(R"({"dir": "Horizontal"})")).horizontal);
    EXPECT_TRUE(read_stitch_params(Json::parse(R"({"dir": "horizontal"})")).horizontal);
    EXPECT_TRUE(read_flip_params(Json::parse(R"({"horizontal": true})")).horizontal);
    // The reader lets any unsigned angle through. An angle such as 45 is turned down later, when
    // the operation handles each file.
    EXPECT_EQ(read_rotate_params(Json::parse(R"({"deg": 45})")).degrees, 45u);
}

TEST(ParameterReaders, QrSizes) {
    QrJobParams defaults = read_qr_params(Json::parse(R"({"texts": ["a"]})"));
    EXPECT_EQ(defaults.qr.size, 512u);
    EXPECT_EQ(defaults.qr.margin, 2u);
    // A margin of 0 is a given value and does not turn into the default of 2, a size as small as
    // 10 is passed on unchanged, and the spaces around the text stay.
    QrJobParams given =
        read_qr_params(Json::parse(R"({"texts": [" a "], "size": 10, "margin": 0})"));
    EXPECT_EQ(given.texts, std::vector<std::string>{" a "});
    EXPECT_EQ(given.qr.size, 10u);
    EXPECT_EQ(given.qr.margin, 0u);
}

}  // namespace
}  // namespace pixmarl::app
