/*
 * Builds small TIFF structures byte by byte, wraps them as Exif data in JPEG or PNG files, and
 * runs exiftool on files. A TiffData first collects directories and entries, whose values are
 * encoded in its byte order as they are added; build() then works out all offsets and writes
 * header, directories and values in that order. Directories refer to each other by index until
 * then, so they can be linked in any order. The bytes from build() can serve as the payload of
 * jpeg_with_exif or png_with_exif.
 */
#include "exif_data.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <stdexcept>

#include "test_support.hpp"

namespace pixmarl::test {

// Answers an index, not a reference, because adding further directories may move the earlier ones.
// Index 0 is the directory the file header points to.
std::size_t TiffData::ifd() {
    ifds_.emplace_back();
    return ifds_.size() - 1;
}

// The typed methods end up here. `value` must already be in the file's byte order, and `count` is
// in units of the type, not bytes; neither is checked against the other, and entries stay in the
// order added. An unknown directory index throws.
TiffData& TiffData::raw(std::size_t ifd, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                        Bytes value) {
    ifds_.at(ifd).entries.push_back(Entry{tag, type, count, std::move(value)});
    return *this;
}

TiffData& TiffData::bytes(std::size_t ifd, std::uint16_t tag,
                          std::initializer_list<std::uint8_t> v) {
    return raw(ifd, tag, 1, static_cast<std::uint32_t>(v.size()), Bytes(v));
}

// The closing zero byte belongs to the value and is counted: "abc" has count 4 and still fits
// inside its entry, while "abcd" has 5 and goes to the value area.
TiffData& TiffData::ascii(std::size_t ifd, std::uint16_t tag, std::string_view text) {
    Bytes value(text.begin(), text.end());
    value.push_back(0);
    // Taken before the call, since the same call moves `value` away and the order in which
    // arguments are evaluated isn't fixed.
    const auto count = static_cast<std::uint32_t>(value.size());
    return raw(ifd, tag, 2, count, std::move(value));
}

TiffData& TiffData::shorts(std::size_t ifd, std::uint16_t tag,
                           std::initializer_list<std::uint16_t> v) {
    Bytes value;
    for (std::uint16_t x : v) put16(value, x);
    return raw(ifd, tag, 3, static_cast<std::uint32_t>(v.size()), std::move(value));
}

TiffData& TiffData::longs(std::size_t ifd, std::uint16_t tag,
                          std::initializer_list<std::uint32_t> v) {
    Bytes value;
    for (std::uint32_t x : v) put32(value, x);
    return raw(ifd, tag, 4, static_cast<std::uint32_t>(v.size()), std::move(value));
}

// The count is in pairs, although each pair is two 32-bit numbers. At 8 bytes a pair, even a
// single one is stored outside its entry.
TiffData& TiffData::rationals(std::size_t ifd, std::uint16_t tag,
                              std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> v) {
    Bytes value;
    for (auto [n, d] : v) {
        put32(value, n);
        put32(value, d);
    }
    return raw(ifd, tag, 5, static_cast<std::uint32_t>(v.size()), std::move(value));
}

TiffData& TiffData::srationals(std::size_t ifd, std::uint16_t tag,
                               std::initializer_list<std::pair<std::int32_t, std::int32_t>> v) {
    Bytes value;
    for (auto [n, d] : v) {
        // The conversion keeps the two's complement bits, so -1 is written as 0xffffffff.
        put32(value, static_cast<std::uint32_t>(n));
        put32(value, static_cast<std::uint32_t>(d));
    }
    return raw(ifd, tag, 10, static_cast<std::uint32_t>(v.size()), std::move(value));
}

// Unlike ascii(), adds no zero byte: the count is exactly the length given.
TiffData& TiffData::undefined(std::size_t ifd, std::uint16_t tag, std::string_view bytes) {
    return raw(ifd, tag, 7, static_cast<std::uint32_t>(bytes.size()),
               Bytes(bytes.begin(), bytes.end()));
}

TiffData& TiffData::floats(std::size_t ifd, std::uint16_t tag, std::initializer_list<float> v) {
    Bytes value;
    for (float x : v) put32(value, std::bit_cast<std::uint32_t>(x));
    return raw(ifd, tag, 11, static_cast<std::uint32_t>(v.size()), std::move(value));
}

TiffData& TiffData::doubles(std::size_t ifd, std::uint16_t tag, std::initializer_list<double> v) {
    Bytes value;
    for (double x : v) {
        const auto bits = std::bit_cast<std::uint64_t>(x);
        const auto hi = static_cast<std::uint32_t>(bits >> 32);
        const auto lo = static_cast<std::uint32_t>(bits);
        // put32 orders the bytes within each half only, so the halves must be swapped as well. In
        // little-endian output the low half comes first.
        put32(value, big_endian_ ? hi : lo);
        put32(value, big_endian_ ? lo : hi);
    }
    return raw(ifd, tag, 12, static_cast<std::uint32_t>(v.size()), std::move(value));
}

// Stores four zero bytes as a placeholder and remembers the target's index. The target may be
// added later, but it must exist by the time build() looks up its offset.
TiffData& TiffData::pointer(std::size_t ifd, std::uint16_t tag, std::size_t target) {
    raw(ifd, tag, 4, 1, Bytes(4));
    ifds_.at(ifd).entries.back().pointer_target = target;
    return *this;
}

TiffData& TiffData::link(std::size_t from, std::size_t to) {
    ifds_.at(from).next = to;
    return *this;
}

void TiffData::put16(Bytes& out, std::uint16_t v) const {
    const std::uint8_t hi = v >> 8, lo = v & 0xff;
    out.push_back(big_endian_ ? hi : lo);
    out.push_back(big_endian_ ? lo : hi);
}

void TiffData::put32(Bytes& out, std::uint32_t v) const {
    if (big_endian_) {
        put16(out, static_cast<std::uint16_t>(v >> 16));
        put16(out, static_cast<std::uint16_t>(v));
    } else {
        put16(out, static_cast<std::uint16_t>(v));
        put16(out, static_cast<std::uint16_t>(v >> 16));
    }
}

// The first pass only measures: 8 bytes of header, then 2 + 12 × entries + 4 for each directory.
// With one directory of two entries, that directory starts at 8 and `at` ends at 38, where the
// value area begins.
Bytes TiffData::build() const {
    std::vector<std::uint32_t> offsets;
    std::uint32_t at = 8;
    for (const Ifd& ifd : ifds_) {
        offsets.push_back(at);
        at += static_cast<std::uint32_t>(2 + 12 * ifd.entries.size() + 4);
    }
    Bytes out = big_endian_ ? Bytes{'M', 'M'} : Bytes{'I', 'I'};
    put16(out, 42);
    put32(out, ifds_.empty() ? 0 : offsets[0]);
    Bytes values;
    for (const Ifd& ifd : ifds_) {
        put16(out, static_cast<std::uint16_t>(ifd.entries.size()));
        for (const Entry& e : ifd.entries) {
            put16(out, e.tag);
            put16(out, e.type);
            put32(out, e.count);
            // Must be tested before the size, as a pointer's four placeholder bytes would
            // otherwise be written as they are.
            if (e.pointer_target != SIZE_MAX) {
                put32(out, offsets.at(e.pointer_target));
            } else if (e.value.size() <= 4) {
                Bytes field = e.value;
                // Short values sit at the start of the four-byte field, with zeros behind them in
                // either byte order: a big-endian short 6 becomes 00 06 00 00.
                field.resize(4);
                out.insert(out.end(), field.begin(), field.end());
            } else {
                // `at` no longer changes here, so the offset is the end of all directories plus
                // what has been collected so far. As `at` is even and odd lengths are padded,
                // every such offset is even.
                put32(out, at + static_cast<std::uint32_t>(values.size()));
                values.insert(values.end(), e.value.begin(), e.value.end());
                if (values.size() % 2) values.push_back(0);  // word alignment, as TIFF asks
            }
        }
        put32(out, ifd.next == SIZE_MAX ? 0 : offsets.at(ifd.next));
    }
    out.insert(out.end(), values.begin(), values.end());
    return out;
}

// Only the path is quoted; `args` reaches the shell as written. Any output counts as a failure,
// even with exit code 0. A failed ASSERT leaves this helper but not the test that called it.
void exiftool_write(const std::filesystem::path& path, const std::string& args) {
    const CommandResult r = run_command("exiftool -q -q -overwrite_original " + args + " " +
                                        shell_quote(path.string()));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    ASSERT_EQ(r.output, "") << r.output;
}

std::string exiftool_read(const std::filesystem::path& path, const std::string& args) {
    const CommandResult r = run_command("exiftool " + args + " " + shell_quote(path.string()));
    // ASSERT_EQ needs a function returning void, so a failure is recorded here and the output is
    // still returned.
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return r.output;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes text_bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

Bytes jpeg_with_exif(const Bytes& payload) {
    // The segment length counts its own two bytes and the six of the Exif marker, but not the ff
    // e1 before it. The field has 16 bits, so the payload can be at most 65527 bytes.
    const std::size_t length = 2 + 6 + payload.size();
    if (length > 0xffff) throw std::length_error("APP1 segment too long");
    Bytes out = {0xff,
                 0xd8,
                 0xff,
                 0xe1,
                 static_cast<std::uint8_t>(length >> 8),
                 static_cast<std::uint8_t>(length)};
    out.insert(out.end(), {'E', 'x', 'i', 'f', 0, 0});
    out.insert(out.end(), payload.begin(), payload.end());
    // An empty start-of-scan segment and the end marker close the file. There is no picture in it,
    // so it suits metadata readers, not decoders.
    out.insert(out.end(), {0xff, 0xda, 0x00, 0x02, 0xff, 0xd9});
    return out;
}

namespace {

// Works bit by bit without a table. Inverting at both ends lets an earlier result be passed as
// `crc` to continue over further data.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xedb88320u : crc >> 1;
    }
    return ~crc;
}

void put_be32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

}  // namespace

// The length field counts the data alone, whereas the checksum covers type and data together,
// which is why both are joined in `body` first. An empty chunk such as IEND takes 12 bytes.
Bytes png_chunk(std::string_view type, const Bytes& data) {
    Bytes out;
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    Bytes body(type.begin(), type.end());
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    put_be32(out, crc32(body.data(), body.size()));
    return out;
}

Bytes png_with_exif(const Bytes& png, const Bytes& payload) {
    // Signature (8) and the IHDR chunk (4 + 4 + 13 + 4) come first in every PNG.
    constexpr std::size_t kAfterIhdr = 8 + 25;
    if (png.size() < kAfterIhdr) throw std::invalid_argument("not a PNG");
    Bytes out(png.begin(), png.begin() + kAfterIhdr);
    // Placed directly behind IHDR, the chunk comes before the image data and can't split a run of
    // IDAT chunks. Only the length of `png` is checked, so the caller must pass a real PNG.
    const Bytes chunk = png_chunk("eXIf", payload);
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), png.begin() + kAfterIhdr, png.end());
    return out;
}

}  // namespace pixmarl::test
