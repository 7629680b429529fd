// Recognising an image format from a file's first bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace pixmarl::codec {

// Every format whose signature is known. Only some of them have a decoder here; the others are
// recognised so that probing can tell "not an image" apart from "an image we cannot read".
enum class SniffedFormat {
    Png,
    Jpeg,
    Gif,
    WebP,
    Tiff,
    Bmp,
    Ico,
    Pnm,
    Dds,
    Hdr,
    OpenExr,
    Farbfeld,
    Avif,
    Qoi,
};

// The number of leading bytes sniffing looks at.
inline constexpr std::size_t kSniffBytes = 16;

std::optional<SniffedFormat> sniff_format(std::span<const std::uint8_t> head);

}  // namespace pixmarl::codec
