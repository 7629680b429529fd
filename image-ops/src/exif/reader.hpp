// The EXIF reader: TIFF-structured data turned into typed fields in reading order — the main IFD
// chain (at most 8 IFDs) with the Exif, GPS and interoperability IFDs read where their pointers
// stand. Payloads that are themselves JPEG, PNG, WebP or HEIF files are searched as such first.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "exif/locate.hpp"

namespace pixmarl::exif {

enum class Context : std::uint8_t { Tiff, Exif, Gps, Interop };

// TIFF field types; any other number is an unknown type.
enum Type : std::uint16_t {
    kByte = 1,
    kAscii = 2,
    kShort = 3,
    kLong = 4,
    kRational = 5,
    kSByte = 6,
    kUndefined = 7,
    kSShort = 8,
    kSLong = 9,
    kSRational = 10,
    kFloat = 11,
    kDouble = 12,
};

template <typename T>
struct Fraction {
    T num;
    T den;
};

// One field's value: its type, its count and its bytes in the data's byte order.
class Value {
  public:
    Value(std::uint16_t type, std::uint32_t count, bool big_endian, std::vector<std::uint8_t> bytes,
          std::uint32_t offset)
        : type_(type),
          count_(count),
          big_endian_(big_endian),
          bytes_(std::move(bytes)),
          offset_(offset) {}

    std::uint16_t type() const { return type_; }
    std::uint32_t count() const { return count_; }
    bool known_type() const { return type_ >= kByte && type_ <= kDouble; }
    // Where an unknown type's 4-byte value field stands in the payload.
    std::uint32_t offset() const { return offset_; }

    bool is_unsigned() const { return type_ == kByte || type_ == kShort || type_ == kLong; }
    bool is_signed() const { return type_ == kSByte || type_ == kSShort || type_ == kSLong; }

    // Element i of a BYTE, SHORT or LONG value (i < count()).
    std::uint32_t uint_at(std::uint32_t i) const;
    // Element i of an SBYTE, SSHORT or SLONG value.
    std::int32_t sint_at(std::uint32_t i) const;
    Fraction<std::uint32_t> rational_at(std::uint32_t i) const;
    Fraction<std::int32_t> srational_at(std::uint32_t i) const;
    float float_at(std::uint32_t i) const;
    double double_at(std::uint32_t i) const;

    // ASCII: the strings between the NUL bytes, the terminator of the last one dropped.
    std::vector<std::string_view> strings() const;
    // BYTE, ASCII, SBYTE and UNDEFINED: the bytes themselves.
    std::string_view raw() const;

  private:
    std::uint64_t load(std::size_t at, unsigned bytes) const;

    std::uint16_t type_;
    std::uint32_t count_;
    bool big_endian_;
    std::vector<std::uint8_t> bytes_;  // count × the type's size; empty for an unknown type
    std::uint32_t offset_;
};

struct Field {
    Context context;
    std::uint16_t tag;
    std::uint32_t ifd;  // 0 for the main image, 1 for the thumbnail, … (sub-IFDs: their parent's)
    Value value;
};

// Every field of the payload, or ReadError with the reader's text at the first damage.
std::vector<Field> read_fields(ByteSource& payload);

// The value of IFD 0's Orientation tag when it is an unsigned integer; reads only the header
// and IFD 0's entries. Damage of any kind gives nothing (ReadError is not thrown); failures
// to read the file still pass.
std::optional<std::uint32_t> read_orientation(ByteSource& payload);

}  // namespace pixmarl::exif
