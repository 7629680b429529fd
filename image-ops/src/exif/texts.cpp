// Writing EXIF values as text. Every formatter answers with its own text or nothing; nothing
// falls back to the default form (or, for enumerations, to the "[reserved …]" form), so
// formatting never fails whatever the file holds.
#include "exif/texts.hpp"

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "exif/tags.hpp"

namespace pixmarl::exif {
namespace {

using Text = std::optional<std::string>;

// Turns decoded values into text. field_texts walks a list of fields: it looks up the tag's row,
// runs the formatter the row's format selects, and adds the unit, which may pull in the text of a
// second field from the same IFD. A formatter checks that type and count fit before it reads
// elements and otherwise returns an empty optional; formatted_or_default then writes the value in
// its default form. value_text is the shorter path, without units. There is no shared mutable
// state, so calls do not depend on each other.
const char* context_name(Context context) {
    switch (context) {
        case Context::Tiff:
            return "Tiff";
        case Context::Exif:
            return "Exif";
        case Context::Gps:
            return "Gps";
        case Context::Interop:
            return "Interop";
    }
    return "";
}

// The shortest text that reads back to the same value, in plain fixed notation (never an
// exponent); among texts of that length the one nearest the exact value, as to_chars picks it.
template <typename Number>
std::string shortest_fixed(Number value) {
    // NaN and the infinities are spelled here so that the text does not depend on to_chars, which
    // may put a sign on a NaN. They do occur: quotient gives NaN for 0/0.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // The longest fixed text of a double is DBL_MAX's 309 digits (plus a sign); the smallest
    // subnormal needs "0.", 323 zeros and its digits.
    char buffer[400];
    // Number stays the argument's own type, so a float gets the shortest text for a float: 0.1f
    // gives "0.1", not the longer digits of its double value. The buffer holds the longest
    // possible result, so the error code is not looked at.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return std::string(buffer, result.ptr);
}

void append_hex_byte(std::string& out, unsigned byte) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // byte must be at most 255, or the first index runs past the 16 digits; 0xab gives 'a' (10)
    // and 'b' (11).
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
}

// In double quotes; a quote or backslash gets a backslash, a byte outside 20..7E hex is \xNN.
std::string quoted(std::string_view bytes) {
    std::string out = "\"";
    for (char c : bytes) {
        // Where char is signed, byte E9 is negative; unconverted it would reach append_hex_byte as
        // a huge number and index outside its table.
        const auto b = static_cast<unsigned char>(c);
        if (b == '"' || b == '\\') {
            out += '\\';
            out += c;
        } else if (b < 0x20 || b > 0x7e) {
            out += "\\x";
            append_hex_byte(out, b);
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

bool is_rational(const Value& v) {
    return v.type() == kRational || v.type() == kSRational;
}

// Element i of a RATIONAL or SRATIONAL value as a floating-point quotient (x/0 is ±inf, 0/0 NaN).
double quotient(const Value& v, std::uint32_t i) {
    // The caller has checked the type, since anything that is not RATIONAL is read as SRATIONAL
    // below. The sign matters: the bits of -1/3 taken as unsigned would give 4294967295/3. Both
    // parts fit a double exactly, so only the division rounds.
    if (v.type() == kRational) {
        const auto r = v.rational_at(i);
        return static_cast<double>(r.num) / static_cast<double>(r.den);
    }
    const auto r = v.srational_at(i);
    return static_cast<double>(r.num) / static_cast<double>(r.den);
}

template <typename Element>
std::string joined(std::uint32_t count, Element element, std::string_view separator = ", ") {
    std::string out;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (i > 0) out += separator;
        out += element(i);
    }
    return out;
}

std::optional<std::string_view> first_string(const Value& v) {
    if (v.type() != kAscii) return std::nullopt;
    const std::vector<std::string_view> strings = v.strings();
    if (strings.empty()) return std::nullopt;
    return strings.front();
}

// The caller must have checked that text holds from + count characters; there is no bounds check
// here.
bool digits(std::string_view text, std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

// --- formatters ---

Text decimals(const Value& v) {
    if (!is_rational(v)) return std::nullopt;
    return joined(v.count(), [&](std::uint32_t i) { return decimal_text(quotient(v, i)); });
}

// The first element, unless its denominator marks it unknown.
Text optional_decimal(const Value& v) {
    if (!is_rational(v) || v.count() == 0) return std::nullopt;
    // The mark is a denominator with all 32 bits set, which reads as 4294967295 unsigned and as -1
    // signed. It must be tested before dividing, or the value would come out as a tiny or negated
    // number.
    const bool unknown =
        v.type() == kRational ? v.rational_at(0).den == 0xffffffffu : v.srational_at(0).den == -1;
    return unknown ? "unknown" : decimal_text(quotient(v, 0));
}

// "YYYY:MM:DD HH:MM:SS" → "YYYY-MM-DD HH:MM:SS" (anything after the 19th character aside, as
// for GPS dates); a camera's blank date, 19 blanks with or without the four colons, → "unknown".
Text date_time(const Value& v) {
    const auto s = first_string(v);
    if (!s) return std::nullopt;
    if (*s == "                   " || *s == "    :  :     :  :  ") return "unknown";
    // The length test must come before the form test, which indexes up to character 18. Only the
    // shape is checked, not the ranges: month 13 would pass.
    if (s->size() < 19) return std::nullopt;
    const bool form = digits(*s, 0, 4) && (*s)[4] == ':' && digits(*s, 5, 2) && (*s)[7] == ':' &&
                      digits(*s, 8, 2) && (*s)[10] == ' ' && digits(*s, 11, 2) && (*s)[13] == ':' &&
                      digits(*s, 14, 2) && (*s)[16] == ':' && digits(*s, 17, 2);
    if (!form) return std::nullopt;
    std::string out(s->substr(0, 19));
    out[4] = '-';
    out[7] = '-';
    return out;
}

Text exposure_time(const Value& v) {
    if (v.type() != kRational || v.count() == 0) return std::nullopt;
    const auto r = v.rational_at(0);
    // A zero numerator goes to the default form (0/1 stays "0/1"), which also keeps the reciprocal
    // below from dividing by zero.
    if (r.num == 0) return std::nullopt;
    // Times under one second are written as a reciprocal: 10/1250 gives 1250/10 = 125 and so
    // "1/125". 5/2 goes on to the plain quotient "2.5", and so does 1/0, which gives "inf".
    if (r.num < r.den) {
        return "1/" + decimal_text(static_cast<double>(r.den) / static_cast<double>(r.num));
    }
    return decimal_text(quotient(v, 0));
}

// Four ASCII digits of an UNDEFINED value as two two-digit numbers.
std::optional<std::pair<unsigned, unsigned>> version_digits(const Value& v) {
    if (v.type() != kUndefined || v.count() != 4) return std::nullopt;
    const std::string_view s = v.raw();
    if (!digits(s, 0, 4)) return std::nullopt;
    return std::pair<unsigned, unsigned>((s[0] - '0') * 10 + (s[1] - '0'),
                                         (s[2] - '0') * 10 + (s[3] - '0'));
}

// n must be below 100; 5 gives "05".
std::string two_digits(unsigned n) {
    return {static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
}

// 0232 → 2.32, 0230 → 2.3, 0100 → 1.0
Text version(const Value& v) {
    const auto d = version_digits(v);
    if (!d) return std::nullopt;
    const auto [major, minor] = *d;
    // A last digit other than 0 keeps both digits, so 0101 gives "1.01" and cannot be mistaken for
    // 0110, which gives "1.1".
    if (minor % 10 != 0) return std::to_string(major) + "." + two_digits(minor);
    return std::to_string(major) + "." + std::to_string(minor / 10);
}

// 0100 → 1.00
Text interop_version(const Value& v) {
    const auto d = version_digits(v);
    if (!d) return std::nullopt;
    return std::to_string(d->first) + "." + two_digits(d->second);
}

// Elements past the third are ignored. 51/1, 30/1, 1234/100 gives "51 deg 30 min 12.34 sec"; the N
// or S is added by field_texts through the tag's unit.
Text gps_coordinate(const Value& v) {
    if (v.type() != kRational || v.count() < 3) return std::nullopt;
    return decimal_text(quotient(v, 0)) + " deg " + decimal_text(quotient(v, 1)) + " min " +
           decimal_text(quotient(v, 2)) + " sec";
}

Text gps_time(const Value& v) {
    if (v.type() != kRational || v.count() < 3) return std::nullopt;
    std::string out;
    for (std::uint32_t i = 0; i < 3; ++i) {
        const double part = quotient(v, i);
        if (i > 0) out += ':';
        // Pads to two digits before the point, so 9.5 seconds becomes "09.5". NaN compares false
        // and gets no zero.
        if (part < 10) out += '0';
        out += decimal_text(part);
    }
    return out;
}

Text gps_date(const Value& v) {
    const auto s = first_string(v);
    if (!s || s->size() < 10) return std::nullopt;
    if (!(digits(*s, 0, 4) && (*s)[4] == ':' && digits(*s, 5, 2) && (*s)[7] == ':' &&
          digits(*s, 8, 2))) {
        return std::nullopt;
    }
    std::string out(s->substr(0, 10));
    out[4] = '-';
    out[7] = '-';
    return out;
}

Text gps_version(const Value& v) {
    if (v.type() != kByte || v.count() < 4) return std::nullopt;
    return joined(
        4, [&](std::uint32_t i) { return std::to_string(v.uint_at(i)); }, ".");
}

// Takes any single capital letter without asking whether it suits the tag; a lowercase or longer
// string is written quoted in the default form.
Text reference_letter(const Value& v) {
    const auto s = first_string(v);
    if (!s || s->size() != 1 || (*s)[0] < 'A' || (*s)[0] > 'Z') return std::nullopt;
    return std::string(*s);
}

// The count picks the shape: 2 a point, 3 a circle, 4 or more a rectangle with the rest ignored.
Text area(const Value& v) {
    if ((v.type() != kShort && v.type() != kLong) || v.count() < 2) return std::nullopt;
    const auto n = [&](std::uint32_t i) { return std::to_string(v.uint_at(i)); };
    if (v.count() == 2) return "point (x=" + n(0) + ", y=" + n(1) + ")";
    if (v.count() == 3) return "circle (x=" + n(0) + ", y=" + n(1) + ", d=" + n(2) + ")";
    return "rectangle (x=" + n(0) + ", y=" + n(1) + ", w=" + n(2) + ", h=" + n(3) + ")";
}

Text lens(const Value& v) {
    if (v.type() != kRational || v.count() < 4) return std::nullopt;
    const auto d = [&](std::uint32_t i) { return decimal_text(quotient(v, i)); };
    return d(0) + "-" + d(1) + " mm, f/" + d(2) + "-" + d(3);
}

Text composite_count(const Value& v) {
    if ((v.type() != kShort && v.type() != kLong) || v.count() < 2) return std::nullopt;
    return "total " + std::to_string(v.uint_at(0)) + ", used " + std::to_string(v.uint_at(1));
}

Text subject_distance(const Value& v) {
    if (v.type() != kRational || v.count() == 0) return std::nullopt;
    const auto r = v.rational_at(0);
    // The two marks are numerators, tested before the division whatever the denominator is.
    if (r.num == 0xffffffffu) return "infinity";
    if (r.num == 0) return "unknown";
    return decimal_text(quotient(v, 0));
}

Text zoom_ratio(const Value& v) {
    if (v.type() != kRational || v.count() == 0) return std::nullopt;
    if (v.rational_at(0).num == 0) return "unused";
    return decimal_text(quotient(v, 0));
}

// Only zero is special. 50 returns nothing here and so is written by the default form as "50".
Text focal_length_35(const Value& v) {
    if (v.is_unsigned() && v.count() > 0 && v.uint_at(0) == 0) return "unknown";
    return std::nullopt;
}

Text components(const Value& v) {
    if (v.type() != kUndefined) return std::nullopt;
    static constexpr const char* kNames[] = {"_", "Y", "Cb", "Cr", "R", "G", "B"};
    std::string out;
    // The bytes 1, 2, 3, 0 give "YCbCr_"; a byte of 7 or more has no name and gives "?".
    for (char c : v.raw()) {
        const auto b = static_cast<unsigned char>(c);
        out += b < std::size(kNames) ? kNames[b] : "?";
    }
    return out;
}

Text flash(const Value& v) {
    if (!v.is_unsigned() || v.count() == 0) return std::nullopt;
    static constexpr const char* kReturn[] = {
        ", no return light detection function", ", return light status 1 (reserved)",
        ", return light not detected", ", return light detected"};
    static constexpr const char* kMode[] = {", auto mode 0 (unknown)", ", forced", ", suppressed",
                                            ", auto"};
    // Bit 0 says fired, bits 1-2 pick the return text, bits 3-4 the mode, bits 5 and 6 are single
    // flags, and anything from 128 up is reported without being decoded. 0x19 (11001 binary) has
    // bit 0 set, return 0 and mode 3: "fired, no return light detection function, auto".
    const std::uint32_t bits = v.uint_at(0);
    std::string out = bits & 1 ? "fired" : "not fired";
    out += kReturn[bits >> 1 & 3];
    out += kMode[bits >> 3 & 3];
    if (bits & 0x20) out += ", no function present";
    if (bits & 0x40) out += ", red-eye reduction";
    if (bits >= 128) out += ", unknown MSB bits";
    return out;
}

Text processing_method(const Value& v) {
    if (v.type() != kUndefined) return std::nullopt;
    // All bytes are kept, with a NUL written as \x00; nothing is stripped.
    return quoted(v.raw());
}

// The type must fit the source, and elements are read only after the count test. Having no code is
// not an error: enumeration then writes the reserved form.
std::optional<std::uint32_t> enumeration_code(const Enumeration& e, const Value& v) {
    switch (e.source) {
        case CodeSource::Number:
            if (v.is_unsigned() && v.count() > 0) return v.uint_at(0);
            return std::nullopt;
        case CodeSource::Letter: {
            const auto s = first_string(v);
            if (s && s->size() == 1) return static_cast<unsigned char>((*s)[0]);
            return std::nullopt;
        }
        case CodeSource::FirstByte:
            if (v.type() == kUndefined && v.count() > 0)
                return static_cast<unsigned char>(v.raw()[0]);
            return std::nullopt;
    }
    return std::nullopt;
}

const char* code_text(const Enumeration& e, std::uint32_t code) {
    for (const Code& c : e.codes) {
        if (c.code == code) return c.text;
    }
    return nullptr;
}

std::string enumeration(const Enumeration& e, const Value& v) {
    if (const auto code = enumeration_code(e, v)) {
        if (const char* text = code_text(e, *code)) return text;
    }
    // default_text never calls back into the enumerations, so this cannot recurse. Orientation 9
    // gives "[reserved orientation 9]".
    return std::string("[reserved ") + e.name + " " + default_text(v) + "]";
}

// Pairs of the first two elements; anything unknown is written in the default form.
Text sub_sampling(const Enumeration& e, const Value& v) {
    if (!v.is_unsigned() || v.count() < 2) return std::nullopt;
    const std::uint32_t h = v.uint_at(0);
    const std::uint32_t vert = v.uint_at(1);
    // Without this test a large second element would spill into the first one's bits: 0 and 513
    // would make the key 0x0201 and be read as 4:2:2.
    if (h > 255 || vert > 255) return std::nullopt;
    if (const char* text = code_text(e, h << 8 | vert)) return std::string(text);
    return std::nullopt;
}

Text formatted(const TagInfo& tag, const Value& v) {
    switch (tag.format) {
        case Format::Default:
            return std::nullopt;
        case Format::Decimal:
            return decimals(v);
        case Format::OptionalDecimal:
            return optional_decimal(v);
        case Format::DateTime:
            return date_time(v);
        case Format::ExposureTime:
            return exposure_time(v);
        case Format::Version:
            return version(v);
        case Format::GpsCoordinate:
            return gps_coordinate(v);
        case Format::GpsTime:
            return gps_time(v);
        case Format::GpsDate:
            return gps_date(v);
        case Format::GpsVersion:
            return gps_version(v);
        case Format::ReferenceLetter:
            return reference_letter(v);
        case Format::Area:
            return area(v);
        case Format::Lens:
            return lens(v);
        case Format::CompositeCount:
            return composite_count(v);
        case Format::InteropVersion:
            return interop_version(v);
        case Format::SubjectDistance:
            return subject_distance(v);
        case Format::ZoomRatio:
            return zoom_ratio(v);
        case Format::FocalLength35:
            return focal_length_35(v);
        case Format::Components:
            return components(v);
        case Format::Flash:
            return flash(v);
        case Format::ProcessingMethod:
            return processing_method(v);
        case Format::Enumeration:
            return enumeration(*tag.enumeration, v);
        case Format::SubSampling:
            return sub_sampling(*tag.enumeration, v);
    }
    return std::nullopt;
}

std::string formatted_or_default(const TagInfo* tag, const Value& v) {
    if (tag != nullptr) {
        if (Text text = formatted(*tag, v)) return std::move(*text);
    }
    return default_text(v);
}

}  // namespace

std::string decimal_text(double value) {
    return shortest_fixed(value);
}
std::string decimal_text(float value) {
    return shortest_fixed(value);
}

// Unknown tags show their number in decimal: Exif 40000 gives "Tag(Exif, 40000)".
std::string tag_text(Context context, std::uint16_t tag) {
    if (const TagInfo* info = find_tag(context, tag)) return info->name;
    return std::string("Tag(") + context_name(context) + ", " + std::to_string(tag) + ")";
}

std::string default_text(const Value& v) {
    const auto each = [&](auto element) { return joined(v.count(), element); };
    switch (v.type()) {
        case kByte:
        case kShort:
        case kLong:
            return each([&](std::uint32_t i) { return std::to_string(v.uint_at(i)); });
        case kSByte:
        case kSShort:
        case kSLong:
            return each([&](std::uint32_t i) { return std::to_string(v.sint_at(i)); });
        case kRational:
            return each([&](std::uint32_t i) {
                const auto r = v.rational_at(i);
                return std::to_string(r.num) + "/" + std::to_string(r.den);
            });
        case kSRational:
            return each([&](std::uint32_t i) {
                const auto r = v.srational_at(i);
                return std::to_string(r.num) + "/" + std::to_string(r.den);
            });
        case kFloat:
            return each([&](std::uint32_t i) { return decimal_text(v.float_at(i)); });
        case kDouble:
            return each([&](std::uint32_t i) { return decimal_text(v.double_at(i)); });
        case kAscii: {
            // The number of items comes from the split strings, because v.count() counts the bytes
            // of an ASCII value.
            const std::vector<std::string_view> strings = v.strings();
            return joined(static_cast<std::uint32_t>(strings.size()),
                          [&](std::uint32_t i) { return quoted(strings[i]); });
        }
        case kUndefined: {
            std::string out = "0x";
            for (char c : v.raw()) append_hex_byte(out, static_cast<unsigned char>(c));
            return out;
        }
        default: {
            // A 32-bit offset has at most 8 hex digits, so the buffer cannot be too small.
            char offset[16];
            const auto end = std::to_chars(offset, offset + sizeof offset, v.offset(), 16).ptr;
            return "unknown value (type=" + std::to_string(v.type()) +
                   ", count=" + std::to_string(v.count()) + ", offset=0x" +
                   std::string(offset, end) + ")";
        }
    }
}

// The value alone: no unit is added, so an FNumber of 28/10 gives "2.8" here and "f/2.8" in
// field_texts.
std::string value_text(Context context, std::uint16_t tag, const Value& value) {
    return formatted_or_default(find_tag(context, tag), value);
}

// Two passes are needed because a unit's field may stand after the field that uses it. The result
// has one entry per field, in the same order, repeated tags included.
std::vector<ExifField> field_texts(std::span<const Field> fields) {
    // The first field of each (context, IFD, tag), for the units that name another field.
    const auto key = [](Context context, std::uint32_t ifd, std::uint16_t tag) {
        // The three parts do not overlap: the tag fills bits 0-15, the IFD bits 16-47 and the
        // context starts at 48, so different triples give different keys. GPS, IFD 0, tag 3 is
        // 0x0002000000000003. The context is widened to 64 bits before it is shifted.
        return std::uint64_t{static_cast<std::uint8_t>(context)} << 48 | std::uint64_t{ifd} << 16 |
               tag;
    };
    std::unordered_map<std::uint64_t, const Field*> first;
    // try_emplace leaves an existing entry alone, so the first of repeated fields wins. The
    // pointers lead into the caller's fields and are used only during this call.
    for (const Field& f : fields) first.try_emplace(key(f.context, f.ifd, f.tag), &f);

    std::vector<ExifField> out;
    out.reserve(fields.size());
    for (const Field& f : fields) {
        const TagInfo* tag = find_tag(f.context, f.tag);
        std::string text = formatted_or_default(tag, f.value);
        if (tag != nullptr) {
            const Unit& unit = tag->unit;
            text = unit.prefix + std::move(text) + unit.suffix;
            if (unit.has_ref) {
                const TagInfo* ref = find_tag(f.context, unit.ref);
                const auto found = first.find(key(f.context, f.ifd, unit.ref));
                if (found != first.end()) {
                    // The other field is written without its own unit, so references never chain.
                    // A latitude whose reference holds "N" ends in " N".
                    text += formatted_or_default(ref, found->second->value);
                } else if (ref->missing_text != nullptr) {
                    text += ref->missing_text;
                } else {
                    text += "[" + std::string(ref->name) + " missing]";
                }
            }
        }
        out.push_back(ExifField{tag_text(f.context, f.tag), std::move(text)});
    }
    return out;
}

}  // namespace pixmarl::exif
