// QR code images: one text becomes one black-on-white greyscale PNG, level M, the smallest
// version that holds the text, scaled by a whole number of pixels per module.
#include "pixmarl/qrcode.hpp"

#include <qrencode.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "format/image_limits.hpp"
#include "pixmarl/error.hpp"
#include "pixmarl/format.hpp"
#include "pixmarl/text.hpp"

namespace pixmarl {
namespace {

constexpr std::uint32_t kMaxQuietZone = 8;
constexpr std::uint32_t kMinSide = 16;
constexpr std::size_t kNameStemChars = 12;
// The most any symbol holds: 7089 digits at level L in version 40. Longer texts are refused
// before the encoder spends time on them.
constexpr std::size_t kMaxSymbolChars = 7089;

using QrSymbol = std::unique_ptr<QRcode, decltype(&QRcode_free)>;

// The encoder splits the bytes into numeric, alphanumeric and byte segments itself. It takes a
// C string, so a text holding NUL bytes goes in as one byte segment instead of being cut short.
QrSymbol encode_symbol(std::string_view text) {
    if (text.size() > kMaxSymbolChars) throw qr_encode_error("data too long");
    const std::string copy(text);
    errno = 0;
    QRcode* code = copy.find('\0') == std::string::npos
                       ? QRcode_encodeString(copy.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1)
                       : QRcode_encodeData(static_cast<int>(copy.size()),
                                           reinterpret_cast<const unsigned char*>(copy.data()), 0,
                                           QR_ECLEVEL_M);
    if (code == nullptr) {
        int err = errno;
        if (err == ERANGE) throw qr_encode_error("data too long");
        if (err == ENOMEM) throw qr_encode_error("out of memory");
        throw qr_encode_error(err != 0 ? std::strerror(err) : "unknown error");
    }
    return QrSymbol(code, &QRcode_free);
}

// The symbol drawn with `quiet` light modules around it, `scale` pixels per module.
Image draw_symbol(const QRcode& code, std::uint32_t quiet, std::uint32_t scale) {
    const auto n = static_cast<std::uint32_t>(code.width);
    const std::uint32_t side = (n + 2 * quiet) * scale;
    // A large requested size must end in an error, not in a machine out of memory: the canvas
    // is bounded like every image an operation creates.
    Image canvas = new_created_image(side, side, PixelType::L8);
    std::memset(canvas.data(), 255, canvas.byte_size());
    for (std::uint32_t r = 0; r < n; ++r) {
        // Draw one pixel row of the module row, then repeat it for the module's height.
        std::uint8_t* first = canvas.row((r + quiet) * scale);
        const unsigned char* modules = code.data + std::size_t{r} * n;
        for (std::uint32_t c = 0; c < n; ++c) {
            if (modules[c] & 1) std::memset(first + std::size_t{c + quiet} * scale, 0, scale);
        }
        for (std::uint32_t k = 1; k < scale; ++k) {
            std::memcpy(canvas.row((r + quiet) * scale + k), first, canvas.row_bytes());
        }
    }
    return canvas;
}

}  // namespace

Error qr_encode_error(std::string_view encoder_text) {
    return Error("二维码编码失败: " + std::string(encoder_text));
}

std::string qr_name_stem(std::string_view text, std::size_t n) {
    std::string stem;
    for (std::size_t i = 0, taken = 0; i < text.size() && taken < n; ++taken) {
        Utf8Char c = decode_utf8_char(text, i);
        const bool safe = (c.code >= 'a' && c.code <= 'z') || (c.code >= 'A' && c.code <= 'Z') ||
                          (c.code >= '0' && c.code <= '9') || c.code == '-' || c.code == '.' ||
                          c.code == '_';
        stem.push_back(safe ? static_cast<char>(c.code) : '_');
        i += c.length;
    }
    return stem;
}

OutputFile make_qr_code(std::string_view text, const std::filesystem::path& out_dir,
                        const QrParams& params, TakenNames* taken) {
    const std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty()) throw Error("二维码内容为空");

    QrSymbol code = encode_symbol(trimmed);

    const std::uint32_t quiet = std::min(params.margin, kMaxQuietZone);
    const std::uint32_t total = static_cast<std::uint32_t>(code->width) + 2 * quiet;
    const std::uint32_t requested = std::max(params.size, kMinSide);
    const std::uint32_t scale = std::max(requested / total, 1u);
    Image canvas = draw_symbol(*code, quiet, scale);

    // The hash covers the text's bytes and one 0xFF byte after them.
    std::vector<std::uint8_t> hashed(trimmed.begin(), trimmed.end());
    hashed.push_back(0xFF);
    char hash[17];
    std::snprintf(hash, sizeof hash, "%08" PRIx64, siphash13(hashed));
    const std::string stem = "qr-" + qr_name_stem(trimmed, kNameStemChars) + "-" + hash;

    return make_output_file(
        save_image_unique(canvas, out_dir, stem, OutFormat::Png, std::nullopt, taken));
}

}  // namespace pixmarl
