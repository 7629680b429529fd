// The codecs behind open_image, probe_image and save_image: one file per format, each with a
// decoder, a header reader for probing and, for the output formats, an encoder. Codecs throw
// pixmarl::Error with their own short English text; the callers above decide what the user sees.
#pragma once

#include <cstdint>
#include <string>

#include "pixmarl/format.hpp"
#include "pixmarl/image.hpp"
#include "util/file_io.hpp"

namespace pixmarl::codec {

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The largest side each encoder writes: the formats' own limits (PNG's 31-bit sides, the JPEG
// library's 65,500, WebP's 14-bit sides, GIF's 16-bit sides, BMP's signed 32-bit sides, TIFF's
// 32-bit sides). save_image refuses larger and empty pictures before they reach an encoder.
inline constexpr std::uint32_t kPngMaxSide = 0x7FFFFFFF;
inline constexpr std::uint32_t kJpegMaxSide = 65500;
inline constexpr std::uint32_t kWebpMaxSide = 16383;
inline constexpr std::uint32_t kGifMaxSide = 65535;
inline constexpr std::uint32_t kBmpMaxSide = 0x7FFFFFFF;
inline constexpr std::uint32_t kTiffMaxSide = 0xFFFFFFFF;

// A BMP file's length, which its header holds in 32 bits: grey pictures take one byte a pixel
// and a palette, the others three bytes, rows padded to four bytes.
std::uint64_t bmp_file_bytes(std::uint32_t width, std::uint32_t height, bool grey);
inline constexpr std::uint64_t kBmpMaxFileBytes = 0xFFFFFFFF;

// A decoder's output image: fails before allocating when the pixels would need more than
// kDecodeLimitBytes.
Image new_decoded_image(std::uint32_t width, std::uint32_t height, PixelType type);

// "The encoder or decoder for {format} does not support the color type `{type}`".
Error unsupported_color_error(OutFormat format, PixelType type);

// Decoders read from the start of `in`; size readers read only as far as the header.
Image decode_png(io::InputFile& in);
Size png_size(io::InputFile& in);
void encode_png(const Image& image, io::ByteSink& out);

Image decode_jpeg(io::InputFile& in);
Size jpeg_size(io::InputFile& in);
void encode_jpeg(const Image& image, std::uint8_t quality, io::ByteSink& out);

Image decode_gif(io::InputFile& in);
Size gif_size(io::InputFile& in);
void encode_gif(const Image& image, io::ByteSink& out);

Image decode_webp(io::InputFile& in);
Size webp_size(io::InputFile& in);
void encode_webp(const Image& image, std::uint8_t quality, io::ByteSink& out);

Image decode_tiff(io::InputFile& in);
Size tiff_size(io::InputFile& in);
void encode_tiff(const Image& image, io::ByteSink& out);

Image decode_bmp(io::InputFile& in);
Size bmp_size(io::InputFile& in);
void encode_bmp(const Image& image, io::ByteSink& out);

Image decode_ico(io::InputFile& in);
Size ico_size(io::InputFile& in);

Image decode_tga(io::InputFile& in);

Image decode_pnm(io::InputFile& in);
Size pnm_size(io::InputFile& in);

}  // namespace pixmarl::codec
