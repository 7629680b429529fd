// The tags the EXIF texts know: per context the tag's name, how its value is written, the codes
// of its enumeration and its unit.
#pragma once

#include <cstdint>
#include <span>

#include "exif/reader.hpp"

namespace pixmarl::exif {

// How a tag's value is written; Default is the plain form every unknown tag gets too.
enum class Format : std::uint8_t {
    Default,
    Decimal,
    OptionalDecimal,
    DateTime,
    ExposureTime,
    Version,
    GpsCoordinate,
    GpsTime,
    GpsDate,
    GpsVersion,
    ReferenceLetter,
    Area,
    Lens,
    CompositeCount,
    InteropVersion,
    SubjectDistance,
    ZoomRatio,
    FocalLength35,
    Components,
    Flash,
    ProcessingMethod,
    Enumeration,
    SubSampling,
};

// Where an enumeration's code comes from: the first element of a BYTE, SHORT or LONG value, an
// ASCII value of exactly one character, or the first byte of an UNDEFINED value.
enum class CodeSource : std::uint8_t { Number, Letter, FirstByte };

struct Code {
    std::uint32_t code;
    const char* text;
};

struct Enumeration {
    const char* name;  // as in "[reserved {name} {value}]"
    CodeSource source;
    std::span<const Code> codes;
};

// A unit: prefix, the value, suffix, then (when `ref` is set) the text of another field of the
// same IFD.
struct Unit {
    const char* prefix = "";
    const char* suffix = "";
    std::uint16_t ref = 0;
    bool has_ref = false;
};

struct TagInfo {
    Context context;
    std::uint16_t number;
    const char* name;
    Format format = Format::Default;
    const Enumeration* enumeration = nullptr;
    Unit unit = {};
    // Shown in another tag's unit when this field is missing; nullptr: "[{name} missing]".
    const char* missing_text = nullptr;
};

// The tag known under this number in this context, or nullptr.
const TagInfo* find_tag(Context context, std::uint16_t number);

}  // namespace pixmarl::exif
