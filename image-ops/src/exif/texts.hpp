// The texts of EXIF fields as the user sees them: the tag's name, and the value written by the
// tag's own formatter followed by its unit.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "exif/reader.hpp"
#include "pixmarl/exif.hpp"

namespace pixmarl::exif {

// The tag's name, or "Tag(Gps, 99)" for a tag not known in its context.
std::string tag_text(Context context, std::uint16_t tag);

// The value as its tag's formatter writes it, without the unit.
std::string value_text(Context context, std::uint16_t tag, const Value& value);

// The plain form every value can take: lists, numbers, quoted strings, hex bytes.
std::string default_text(const Value& value);

// The shortest decimal that reads back to the same value, never with an exponent; "NaN",
// "inf", "-inf" for the special values.
std::string decimal_text(double value);
std::string decimal_text(float value);

// Tag and value text with unit of every field, in reading order. Units that name another field
// take it from the same IFD.
std::vector<ExifField> field_texts(std::span<const Field> fields);

}  // namespace pixmarl::exif
