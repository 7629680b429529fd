// EXIF metadata: locating the payload in JPEG, PNG, WebP and TIFF files and reading its fields
// as display texts. Stripping it is an operation (transforms.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pixmarl {

struct ExifField {
    std::string tag;    // the tag's name
    std::string value;  // the value as display text, with its unit where the tag has one
};

struct ByteRange {
    std::size_t start = 0;
    std::size_t length = 0;
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// Where the EXIF payload lies within a file's bytes, or nothing.
std::optional<ByteRange> find_exif_payload(std::span<const std::uint8_t> file);

std::vector<ExifField> read_exif_fields(const std::filesystem::path& path);

}  // namespace pixmarl
