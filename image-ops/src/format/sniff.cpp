/*
 * Maps the leading bytes of a file to a SniffedFormat by comparing them with a fixed table of
 * signatures. sniff_format walks the table in order and passes each entry to matches, which
 * compares byte by byte, under a mask where the entry has one. The mask lets WebP be told by its
 * RIFF and WEBP tags whatever the four bytes between them hold. Nothing is kept between calls, and
 * the caller does the reading.
 */
#include "format/sniff.hpp"

#include <cstring>
#include <string_view>

namespace pixmarl::codec {
namespace {

// An empty mask asks for an exact match. Any other must be as long as bytes, since matches uses
// one index for both.
struct Signature {
    std::string_view bytes;
    std::string_view mask;  // '\xFF' where the byte must match, '\0' where any byte goes
    SniffedFormat format;
};

using namespace std::string_view_literals;

// In the order they are tried; the first match wins.
constexpr Signature kSignatures[] = {
    {"\x89PNG\r\n\x1a\n"sv, {}, SniffedFormat::Png},
    {"\xff\xd8\xff"sv, {}, SniffedFormat::Jpeg},
    {"GIF89a"sv, {}, SniffedFormat::Gif},
    {"GIF87a"sv, {}, SniffedFormat::Gif},
    {"RIFF\0\0\0\0WEBP"sv, "\xff\xff\xff\xff\0\0\0\0\xff\xff\xff\xff"sv, SniffedFormat::WebP},
    {"MM\x00*"sv, {}, SniffedFormat::Tiff},
    {"II*\x00"sv, {}, SniffedFormat::Tiff},
    {"DDS "sv, {}, SniffedFormat::Dds},
    {"BM"sv, {}, SniffedFormat::Bmp},
    {"\0\0\1\0"sv, {}, SniffedFormat::Ico},
    {"#?RADIANCE"sv, {}, SniffedFormat::Hdr},
    {"P1"sv, {}, SniffedFormat::Pnm},
    {"P2"sv, {}, SniffedFormat::Pnm},
    {"P3"sv, {}, SniffedFormat::Pnm},
    {"P4"sv, {}, SniffedFormat::Pnm},
    {"P5"sv, {}, SniffedFormat::Pnm},
    {"P6"sv, {}, SniffedFormat::Pnm},
    {"P7"sv, {}, SniffedFormat::Pnm},
    {"farbfeld"sv, {}, SniffedFormat::Farbfeld},
    {"\0\0\0 ftypavif"sv, {}, SniffedFormat::Avif},
    {"\0\0\0\x1c" "ftypavif"sv, {}, SniffedFormat::Avif},
    {"\x76\x2f\x31\x01"sv, {}, SniffedFormat::OpenExr},
    {"qoif"sv, {}, SniffedFormat::Qoi},
};

bool matches(const Signature& sig, std::span<const std::uint8_t> head) {
    // Keeps head[i] in range, and lets a very short file still match a shorter signature such as
    // BM.
    if (head.size() < sig.bytes.size()) return false;
    for (std::size_t i = 0; i < sig.bytes.size(); ++i) {
        auto want = static_cast<std::uint8_t>(sig.bytes[i]);
        std::uint8_t mask = sig.mask.empty() ? 0xff : static_cast<std::uint8_t>(sig.mask[i]);
        if ((head[i] & mask) != (want & mask)) return false;
    }
    return true;
}

}  // namespace

std::optional<SniffedFormat> sniff_format(std::span<const std::uint8_t> head) {
    for (const Signature& sig : kSignatures) {
        if (matches(sig, head)) return sig.format;
    }
    return std::nullopt;
}

}  // namespace pixmarl::codec
