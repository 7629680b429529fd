// Building EXIF data for tests: TIFF-structured payloads with IFDs, values and pointers in either
// byte order, and image containers that carry a payload.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pixmarl::test {

using Bytes = std::vector<std::uint8_t>;

// A payload laid out as: header, the IFDs in the order they were made, then the values longer
// than four bytes. IFD 0 (the first made) is the one the header points at; others are linked
// with `link` (the main chain) or reached through `pointer` entries.
class TiffData {
  public:
    explicit TiffData(bool big_endian = false) : big_endian_(big_endian) {}

    // A new, empty IFD; its index.
    std::size_t ifd();

    // An entry whose value bytes are given as they are stored (already in the data's order).
    TiffData& raw(std::size_t ifd, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                  Bytes value);
    TiffData& bytes(std::size_t ifd, std::uint16_t tag, std::initializer_list<std::uint8_t> v);
    TiffData& ascii(std::size_t ifd, std::uint16_t tag, std::string_view text);  // NUL added
    TiffData& shorts(std::size_t ifd, std::uint16_t tag, std::initializer_list<std::uint16_t> v);
    TiffData& longs(std::size_t ifd, std::uint16_t tag, std::initializer_list<std::uint32_t> v);
    TiffData& rationals(std::size_t ifd, std::uint16_t tag,
                        std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> v);
    TiffData& srationals(std::size_t ifd, std::uint16_t tag,
                         std::initializer_list<std::pair<std::int32_t, std::int32_t>> v);
    TiffData& undefined(std::size_t ifd, std::uint16_t tag, std::string_view bytes);
    TiffData& floats(std::size_t ifd, std::uint16_t tag, std::initializer_list<float> v);
    TiffData& doubles(std::size_t ifd, std::uint16_t tag, std::initializer_list<double> v);
    // A LONG entry holding the offset of IFD `target`.
    TiffData& pointer(std::size_t ifd, std::uint16_t tag, std::size_t target);
    // The next-IFD offset of `from` points at `to`.
    TiffData& link(std::size_t from, std::size_t to);

    Bytes build() const;

    // Numbers in the data's byte order.
    void put16(Bytes& out, std::uint16_t v) const;
    void put32(Bytes& out, std::uint32_t v) const;

  private:
    struct Entry {
        std::uint16_t tag;
        std::uint16_t type;
        std::uint32_t count;
        Bytes value;
        std::size_t pointer_target = SIZE_MAX;
    };
    struct Ifd {
        std::vector<Entry> entries;
        std::size_t next = SIZE_MAX;
    };

    bool big_endian_;
    std::vector<Ifd> ifds_;
};

// A minimal JPEG (SOI, the given segments, SOS, EOI) with one APP1 "Exif\0\0" + payload segment.
Bytes jpeg_with_exif(const Bytes& payload);

// `png` (a whole PNG file) with an "eXIf" chunk holding `payload` right after IHDR, CRC correct.
Bytes png_with_exif(const Bytes& png, const Bytes& payload);

// One PNG chunk: length, type, data, CRC.
Bytes png_chunk(std::string_view type, const Bytes& data);

// Runs `exiftool -overwrite_original ARGS path` (ARGS already quoted for the shell); fails the
// test when exiftool reports an error.
void exiftool_write(const std::filesystem::path& path, const std::string& args);

// `exiftool ARGS path` and its output.
std::string exiftool_read(const std::filesystem::path& path, const std::string& args);

// Concatenation helper for building containers by hand.
Bytes concat(std::initializer_list<Bytes> parts);
Bytes text_bytes(std::string_view text);

}  // namespace pixmarl::test
