/*
 * Checks the wording that field_texts, tag_text and decimal_text give to EXIF tags and values,
 * without reading a file. Small helpers encode numbers and raw strings into Value objects the way
 * a little-endian TIFF file stores them. text_of wraps one such value in a list with a single
 * field, and tables of Case rows go through it in a loop. Texts that depend on neighbouring fields
 * are checked with longer lists, where the context and IFD number of the fields decide which of
 * them belong together.
 */
#include "exif/texts.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace pixmarl::exif {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::string_view_literals;

// Writes the low bytes of v, lowest first: put(out, 0x0102, 2) appends 02 01. bytes must not
// exceed 8, since shifting a 64-bit number by 64 or more is undefined.
void put(Bytes& out, std::uint64_t v, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// size has to be the item size of type in bytes; the count passed on is the number of values, not
// of bytes. The cast to 64 bits sign-extends a negative value and put cuts it again, which leaves
// its two's complement form: -32768 as a 16-bit number is stored as 00 80.
template <typename T>
Value numbers(std::uint16_t type, unsigned size, std::initializer_list<T> values) {
    Bytes bytes;
    for (T v : values) put(bytes, static_cast<std::uint64_t>(v), size);
    return Value(type, static_cast<std::uint32_t>(values.size()), false, bytes, 0);
}
Value u8s(std::initializer_list<std::uint8_t> v) {
    return numbers(kByte, 1, v);
}
Value u16s(std::initializer_list<std::uint16_t> v) {
    return numbers(kShort, 2, v);
}
Value u32s(std::initializer_list<std::uint32_t> v) {
    return numbers(kLong, 4, v);
}
Value s8s(std::initializer_list<std::int8_t> v) {
    return numbers(kSByte, 1, v);
}
Value s16s(std::initializer_list<std::int16_t> v) {
    return numbers(kSShort, 2, v);
}
Value s32s(std::initializer_list<std::int32_t> v) {
    return numbers(kSLong, 4, v);
}
Value rationals(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> v) {
    Bytes bytes;
    // The comma operator keeps the order, numerator first and denominator second, 8 bytes for each
    // rational.
    for (auto [n, d] : v) put(bytes, n, 4), put(bytes, d, 4);
    return Value(kRational, static_cast<std::uint32_t>(v.size()), false, bytes, 0);
}
Value srationals(std::initializer_list<std::pair<std::int32_t, std::int32_t>> v) {
    Bytes bytes;
    // Going through the unsigned type keeps the 32-bit pattern of a negative part, so -5 is stored
    // as fb ff ff ff.
    for (auto [n, d] : v)
        put(bytes, static_cast<std::uint32_t>(n), 4), put(bytes, static_cast<std::uint32_t>(d), 4);
    return Value(kSRational, static_cast<std::uint32_t>(v.size()), false, bytes, 0);
}
Value floats(std::initializer_list<float> v) {
    Bytes bytes;
    // Stores the bit pattern and not a converted number, so a NaN or an infinity arrives
    // unchanged.
    for (float x : v) put(bytes, std::bit_cast<std::uint32_t>(x), 4);
    return Value(kFloat, static_cast<std::uint32_t>(v.size()), false, bytes, 0);
}
Value doubles(std::initializer_list<double> v) {
    Bytes bytes;
    for (double x : v) put(bytes, std::bit_cast<std::uint64_t>(x), 8);
    return Value(kDouble, static_cast<std::uint32_t>(v.size()), false, bytes, 0);
}
// Meant for types with one byte per item, where the count equals the length. Callers pass sv
// literals, whose length includes the NULs written in them but not the implicit one at the end:
// "Canon\0"sv has count 6, and "no terminator"sv really has no terminator.
Value stored(std::uint16_t type, std::string_view raw) {
    return Value(type, static_cast<std::uint32_t>(raw.size()), false, Bytes(raw.begin(), raw.end()),
                 0);
}
Value ascii(std::string_view raw) {
    return stored(kAscii, raw);
}
Value undefined(std::string_view raw) {
    return stored(kUndefined, raw);
}

// The value stands alone in IFD 0, so a unit that would come from another field takes its default
// or is reported as missing. front relies on field_texts returning a text for that one field.
std::string text_of(Context context, std::uint16_t tag, const Value& value) {
    const std::vector<Field> fields = {Field{context, tag, 0, value}};
    return field_texts(fields).front().value;
}

constexpr Context T = Context::Tiff;
constexpr Context E = Context::Exif;
constexpr Context G = Context::Gps;
constexpr Context I = Context::Interop;

// One table row: text is what text_of must return for value under this context and tag, and it
// also labels the row when the comparison fails.
struct Case {
    Context context;
    std::uint16_t tag;
    Value value;
    const char* text;
};

TEST(ExifTexts, TagNamesAndTheUnknownForm) {
    EXPECT_EQ(tag_text(T, 0x0112), "Orientation");
    EXPECT_EQ(tag_text(T, 0x8298), "Copyright");
    EXPECT_EQ(tag_text(E, 0x8827), "PhotographicSensitivity");
    EXPECT_EQ(tag_text(E, 0xa500), "Gamma");
    EXPECT_EQ(tag_text(G, 31), "GPSHPositioningError");
    EXPECT_EQ(tag_text(I, 0x1002), "RelatedImageLength");
    // A tag without a name is shown by its context and its number in decimal, so 0x829a appears as
    // 33434.
    EXPECT_EQ(tag_text(G, 99), "Tag(Gps, 99)");
    // A name belongs to its context: ExposureTime in IFD 0 is not known there.
    EXPECT_EQ(tag_text(T, 0x829a), "Tag(Tiff, 33434)");
    EXPECT_EQ(tag_text(I, 0x0100), "Tag(Interop, 256)");
    // 0xa005 is the pointer to the interoperability IFD; the Exif context gives it no name.
    EXPECT_EQ(tag_text(E, 0xa005), "Tag(Exif, 40965)");
}

TEST(ExifTexts, DefaultForms) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Tag 0x9000 has its own formatter in the Exif context but not in the Tiff one, so with T it
    // shows the plain form of each type. ASCII data is split at NULs, and a NUL at the end closes
    // the last string: "ab\0cd\0" gives two strings. Quotes, backslashes and bytes outside
    // printable ASCII are escaped. The lowest 32-bit integer is written as -2147483647 - 1 because
    // 2147483648 does not fit an int.
    const Case cases[] = {
        {T, 0x0102, u16s({8, 8, 8}), "8, 8, 8"},
        {T, 0x0116, u32s({4294967295u}), "4294967295"},
        {T, 0x9000, u8s({0, 255}), "0, 255"},
        {T, 0x9000, s8s({-1, 5}), "-1, 5"},
        {T, 0x9000, s16s({-32768}), "-32768"},
        {T, 0x9000, s32s({-2147483647 - 1, 7}), "-2147483648, 7"},
        {T, 0x9000, rationals({{72, 1}, {0, 0}}), "72/1, 0/0"},
        {T, 0x9000, srationals({{-5, 3}}), "-5/3"},
        // FLOAT as 32-bit: 0.1f is 0.1; its 1e21 is 1000000020040877342720 exactly, a text as
        // short as 1 with 21 zeros and nearer the value.
        {T, 0x9000, floats({0.1f, 1e21f, -2.5f, 1e11f}),
         "0.1, 1000000020040877342720, -2.5, 99999997952"},
        {T, 0x9000, doubles({1.0 / 3000000, 1e21, 0.1, -0.0}),
         "0.00000033333333333333335, 1000000000000000000000, 0.1, -0"},
        {T, 0x9000, doubles({nan, inf, -inf}), "NaN, inf, -inf"},
        {T, 0x9000, floats({std::numeric_limits<float>::quiet_NaN()}), "NaN"},
        {T, 0x010f, ascii("Canon\0"sv), "\"Canon\""},
        {T, 0x010f, ascii("a\"b\\c\x01\x7f\xff~\0"sv), "\"a\\\"b\\\\c\\x01\\x7f\\xff~\""},
        {T, 0x010f, ascii("ab\0cd\0"sv), "\"ab\", \"cd\""},
        {T, 0x010f, ascii("ab\0\0"sv), "\"ab\", \"\""},
        {T, 0x010f, ascii("no terminator"sv), "\"no terminator\""},
        {T, 0x010f, ascii(""sv), ""},
        {E, 0x927c, undefined("\x01\xab\x00"sv), "0x01ab00"},
        {E, 0x927c, undefined(""sv), "0x"},
        {T, 0x010f, Value(13, 3, false, {}, 0x2a), "unknown value (type=13, count=3, offset=0x2a)"},
        {T, 0x010f, Value(0, 0, false, {}, 0), "unknown value (type=0, count=0, offset=0x0)"},
    };
    // Each row gets a field list of its own, so rows cannot influence one another.
    for (const Case& c : cases) EXPECT_EQ(text_of(c.context, c.tag, c.value), c.text) << c.text;
}

// A formatter that meets a type or count it does not expect leaves the value to the plain form:
// three rationals for a lens stay three fractions, and one number for a subject area stays that
// number. A version with a non-digit, like 02a0, appears as the hex of its four bytes. Otherwise
// an Exif version drops the last zero of its minor part, 0230 giving 2.3 and 0100 giving 1.0,
// while the interoperability version keeps both digits, as in 1.00.
TEST(ExifTexts, FormattersOfTheirOwn) {
    // Exposure times below one second become 1/x with x = denominator / numerator: 10/1000 gives
    // 1/100 and 3/1000 gives 1/333.3333333333333. From one second up the decimal is shown, and 0/1
    // stays a fraction because x would not be finite. Flash is read bit by bit: 25 is 11001 in
    // binary, so bit 0 says fired, bits 1 and 2 are 0 for no return light detection, and bits 3
    // and 4 are 3 for auto. 0x8a also has bit 7 set, which adds the text about unknown MSB bits.
    const Case cases[] = {
        // decimal
        {T, 0x011a, rationals({{72, 1}}), "72 pixels per inch"},
        {E, 0x829d, rationals({{28, 10}}), "f/2.8"},
        {E, 0x829d, rationals({{28, 0}}), "f/inf"},
        {E, 0x829d, rationals({{0, 0}}), "f/NaN"},
        {E, 0x829d, u16s({4}), "f/4"},
        {T, 0x0214, rationals({{0, 1}, {255, 1}, {128, 1}}), "0, 255, 128"},
        {E, 0x9204, srationals({{-1, 3}}), "-0.3333333333333333 EV"},
        {E, 0x9204, srationals({{-5, 0}}), "-inf EV"},
        {E, 0xa500, rationals({{1, 3000000}}), "0.00000033333333333333335"},
        {G, 31, rationals({{15, 2}}), "7.5 m"},
        // optional decimal
        {E, 0x9203, srationals({{5, 2}}), "2.5 EV"},
        {E, 0x9203, srationals({{5, -1}}), "unknown EV"},
        {E, 0x9401, rationals({{50, 0xffffffffu}}), "unknown %"},
        {E, 0x9400, srationals({{-105, 10}}), "-10.5 degC"},
        {E, 0x9400, u16s({20}), "20 degC"},
        {E, 0x9405, srationals({{45, 1}}), "45 deg"},
        // date and time
        {T, 0x0132, ascii("2024:03:05 07:08:09\0"sv), "2024-03-05 07:08:09"},
        {E, 0x9003, ascii("                   \0"sv), "unknown"},
        {E, 0x9004, ascii("    :  :     :  :  \0"sv), "unknown"},
        {E, 0x9003, ascii("2024:03:05\0"sv), "\"2024:03:05\""},
        {E, 0x9003, ascii("2024:03:05 07:08:09.250\0"sv), "2024-03-05 07:08:09"},
        {E, 0x9003, ascii("                    \0"sv), "\"                    \""},
        // Blank means all 19 characters blank, or blank with all four colons.
        {E, 0x9003, ascii("    :              \0"sv), "\"    :              \""},
        {E, 0x9003, ascii("    :  :     :  :   \0"sv), "\"    :  :     :  :   \""},
        {E, 0x9003, ascii("2024:03:05 07:08\0"sv), "\"2024:03:05 07:08\""},
        {E, 0x9003, ascii("2024:03:05 07:08:0x\0"sv), "\"2024:03:05 07:08:0x\""},
        {E, 0x9003, ascii("2024-03-05 07:08:09\0"sv), "\"2024-03-05 07:08:09\""},
        // exposure time
        {E, 0x829a, rationals({{1, 100}}), "1/100 s"},
        {E, 0x829a, rationals({{10, 1000}}), "1/100 s"},
        {E, 0x829a, rationals({{3, 1000}}), "1/333.3333333333333 s"},
        {E, 0x829a, rationals({{5, 2}}), "2.5 s"},
        {E, 0x829a, rationals({{1, 1}}), "1 s"},
        {E, 0x829a, rationals({{1, 0}}), "inf s"},
        {E, 0x829a, rationals({{0, 1}}), "0/1 s"},
        {E, 0x829a, u16s({5}), "5 s"},
        // versions
        {E, 0x9000, undefined("0232"sv), "2.32"},
        {E, 0x9000, undefined("0230"sv), "2.3"},
        {E, 0xa000, undefined("0100"sv), "1.0"},
        {E, 0x9000, undefined("0205"sv), "2.05"},
        {E, 0x9000, undefined("02a0"sv), "0x30326130"},
        {E, 0x9000, undefined("023"sv), "0x303233"},
        {E, 0x9000, ascii("0230"sv), "\"0230\""},
        {I, 0x0002, undefined("0100"sv), "1.00"},
        {I, 0x0002, undefined("0120"sv), "1.20"},
        // GPS
        {G, 0, u8s({2, 3, 0, 0}), "2.3.0.0"},
        {G, 0, u8s({2, 3}), "2, 3"},
        {G, 7, rationals({{9, 1}, {5, 1}, {75, 10}}), "09:05:07.5"},
        {G, 7, rationals({{12, 1}, {30, 1}, {0, 1}}), "12:30:00"},
        {G, 7, rationals({{12, 1}, {30, 1}}), "12/1, 30/1"},
        {G, 29, ascii("2024:03:05\0"sv), "2024-03-05"},
        {G, 29, ascii("2024:03:05 extra\0"sv), "2024-03-05"},
        {G, 29, ascii("2024-03-05\0"sv), "\"2024-03-05\""},
        {G, 1, ascii("N\0"sv), "N"},
        {G, 1, ascii("n\0"sv), "\"n\""},
        {G, 1, ascii("NE\0"sv), "\"NE\""},
        {G, 27, undefined("GPS\0x\""sv), "\"GPS\\x00x\\\"\""},
        {G, 27, ascii("GPS\0"sv), "\"GPS\""},
        // areas and counts
        {E, 0x9214, u16s({10, 20}), "point (x=10, y=20)"},
        {E, 0x9214, u16s({10, 20, 5}), "circle (x=10, y=20, d=5)"},
        {E, 0xa214, u32s({1, 2, 3, 4, 5}), "rectangle (x=1, y=2, w=3, h=4)"},
        {E, 0x9214, u16s({10}), "10"},
        {E, 0x9214, u8s({10, 20}), "10, 20"},
        {E, 0xa432, rationals({{24, 1}, {70, 1}, {28, 10}, {4, 1}}), "24-70 mm, f/2.8-4"},
        {E, 0xa432, rationals({{24, 1}, {70, 1}, {28, 10}}), "24/1, 70/1, 28/10"},
        {E, 0xa461, u16s({5, 3}), "total 5, used 3"},
        {E, 0xa461, u16s({5}), "5"},
        // special words
        {E, 0x9206, rationals({{0xffffffffu, 1}}), "infinity m"},
        {E, 0x9206, rationals({{0, 1}}), "unknown m"},
        {E, 0x9206, rationals({{25, 10}}), "2.5 m"},
        {E, 0xa404, rationals({{0, 1}}), "unused"},
        {E, 0xa404, rationals({{3, 2}}), "1.5"},
        {E, 0xa405, u16s({0}), "unknown mm"},
        {E, 0xa405, u16s({50}), "50 mm"},
        {E, 0x9101, undefined("\x01\x02\x03\x00"sv), "YCbCr_"},
        {E, 0x9101, undefined("\x04\x05\x06\x09"sv), "RGB?"},
        // flash
        {E, 0x9209, u16s({25}), "fired, no return light detection function, auto"},
        {E, 0x9209, u16s({0}),
         "not fired, no return light detection function, auto mode 0 (unknown)"},
        {E, 0x9209, u16s({0x7f}),
         "fired, return light detected, auto, no function present, red-eye reduction"},
        {E, 0x9209, u16s({0x8a}),
         "not fired, return light status 1 (reserved), forced, unknown MSB bits"},
        {E, 0x9209, u16s({0x14}), "not fired, return light not detected, suppressed"},
        {E, 0x9209, srationals({{1, 1}}), "1/1"},
    };
    // Rows such as 72 pixels per inch show the default unit, as no unit field stands beside the
    // value here.
    for (const Case& c : cases) EXPECT_EQ(text_of(c.context, c.tag, c.value), c.text) << c.text;
}

TEST(ExifTexts, Enumerations) {
    // The bracketed text ends with the plain form of the value, so ASCII appears in quotes,
    // UNDEFINED as hex and an empty value as nothing. The type matters as well as the number:
    // YCbCr positioning accepts 1 as LONG but not as SSHORT, and the scene type accepts 1 as
    // UNDEFINED but not as BYTE. Subsampling needs a pair from its table; 3, 3 or a single 2 falls
    // back to the plain list without brackets.
    const Case cases[] = {
        {T, 0x0112, u16s({6}), "row 0 at right and column 0 at top"},
        {T, 0x0112, u16s({9}), "[reserved orientation 9]"},
        {T, 0x0112, ascii("1\0"sv), "[reserved orientation \"1\"]"},
        {T, 0x0112, u16s({}), "[reserved orientation ]"},
        {T, 0x0103, u16s({32773}), "PackBits"},
        {T, 0x0128, u16s({3}), "cm"},
        {T, 0x0213, u8s({2}), "co-sited"},
        {T, 0x0213, u32s({1}), "centered"},
        {T, 0x0213, s16s({1}), "[reserved YCbCr positioning 1]"},
        {T, 0x0212, u16s({2, 2}), "half horizontally, half vertically (4:2:0)"},
        {T, 0x0212, u16s({2, 1}), "half horizontally, full vertically (4:2:2)"},
        {T, 0x0212, u16s({3, 3}), "3, 3"},
        {T, 0x0212, u16s({2}), "2"},
        {E, 0xa001, u16s({65535}), "uncalibrated"},
        {E, 0x9208, u16s({255}), "other"},
        {E, 0x9208, u16s({5}), "[reserved light source 5]"},
        {E, 0xa403, u16s({1}), "manual white balance"},
        {E, 0xa408, u16s({2}), "hard"},
        {E, 0xa40a, u16s({3}), "[reserved sharpness processing 3]"},
        {E, 0xa300, undefined("\x03"sv), "digital still camera"},
        {E, 0xa301, undefined("\x01"sv), "directly photographed image"},
        {E, 0xa301, undefined("\x02"sv), "[reserved scene type 0x02]"},
        {E, 0xa301, u8s({1}), "[reserved scene type 1]"},
        {G, 5, u8s({1}), "below sea level"},
        {G, 9, ascii("A\0"sv), "measurement in progress"},
        {G, 10, ascii("3\0"sv), "3-dimensional measurement"},
        {G, 12, ascii("X\0"sv), "[reserved GPS speed ref \"X\"]"},
        {G, 12, ascii("KK\0"sv), "[reserved GPS speed ref \"KK\"]"},
        {G, 25, ascii("N\0"sv), "nautical miles"},
        {G, 30, u16s({1}), "differential correction applied"},
    };
    for (const Case& c : cases) EXPECT_EQ(text_of(c.context, c.tag, c.value), c.text) << c.text;
}

TEST(ExifTexts, UnitsTakeOtherFieldsOfTheSameIfdOrTheirDefaults) {
    // The fields go in as one list, because the lookup of units needs to see all of them, and the
    // texts are compared in the order of the fields.
    const auto texts = [](std::vector<Field> fields) {
        std::vector<std::string> out;
        for (const ExifField& f : field_texts(fields)) out.push_back(f.value);
        return out;
    };
    // The seconds are 3612/100, which checks that their fraction is kept as 36.12.
    const Value lat = rationals({{35, 1}, {39, 1}, {3612, 100}});
    // The reference stands after the value, so it has to be looked up in the whole list and not
    // only among earlier fields.
    EXPECT_EQ(texts({{G, 2, 0, lat}, {G, 1, 0, ascii("N\0"sv)}}),
              (std::vector<std::string>{"35 deg 39 min 36.12 sec N", "N"}));
    EXPECT_EQ(texts({{G, 2, 0, lat}}),
              std::vector<std::string>{"35 deg 39 min 36.12 sec [GPSLatitudeRef missing]"});
    // A reference in another IFD is not this IFD's.
    EXPECT_EQ(texts({{G, 1, 1, ascii("S\0"sv)}, {G, 4, 0, lat}}),
              (std::vector<std::string>{"S", "35 deg 39 min 36.12 sec [GPSLongitudeRef missing]"}));
    // The destination position has reference tags of its own. A value with the wrong count keeps
    // its plain form, and the note about the missing reference is still added.
    EXPECT_EQ(texts({{G, 20, 0, lat}, {G, 22, 0, u16s({1, 2})}}),
              (std::vector<std::string>{"35 deg 39 min 36.12 sec [GPSDestLatitudeRef missing]",
                                        "1, 2 [GPSDestLongitudeRef missing]"}));
    EXPECT_EQ(texts({{G, 6, 0, rationals({{100, 1}})}, {G, 5, 0, u8s({1})}}),
              (std::vector<std::string>{"100 meters below sea level", "below sea level"}));
    // A reference that is present but not in the table appears in the unit as its own bracketed
    // text; the default is for a missing field.
    EXPECT_EQ(texts({{G, 6, 0, rationals({{100, 1}})}, {G, 5, 0, u8s({7})}}),
              (std::vector<std::string>{"100 meters [reserved GPS altitude ref 7]",
                                        "[reserved GPS altitude ref 7]"}));
    // None of these six values has its reference field in the list. Unlike latitude and longitude
    // they have a default to fall back to, so nothing is reported as missing.
    EXPECT_EQ(texts({{G, 6, 0, rationals({{100, 1}})},
                     {G, 13, 0, rationals({{5, 1}})},
                     {G, 15, 0, rationals({{90, 1}})},
                     {G, 17, 0, rationals({{45, 2}})},
                     {G, 24, 0, rationals({{10, 1}})},
                     {G, 26, 0, rationals({{3, 1}})}}),
              (std::vector<std::string>{
                  "100 meters above sea level", "5 km/h", "90 degrees in true direction",
                  "22.5 degrees in true direction", "10 degrees in true direction", "3 km"}));
    // With references present, speed takes its unit from tag 12 and image direction from tag 14,
    // although both references lie in the same IFD.
    EXPECT_EQ(texts({{G, 13, 0, rationals({{5, 1}})},
                     {G, 12, 0, ascii("N\0"sv)},
                     {G, 15, 0, rationals({{90, 1}})},
                     {G, 14, 0, ascii("M\0"sv)}}),
              (std::vector<std::string>{"5 knots", "knots", "90 degrees in magnetic direction",
                                        "magnetic direction"}));
    // Both focal plane resolutions share the unit in tag 0xa210, and 3 stands for cm there as it
    // does in the Tiff context.
    EXPECT_EQ(texts({{E, 0xa20e, 0, rationals({{4000, 1}})},
                     {E, 0xa20f, 0, rationals({{3, 1}})},
                     {E, 0xa210, 0, u16s({3})}}),
              (std::vector<std::string>{"4000 pixels per cm", "3 pixels per cm", "cm"}));
    // Tag 0x0128 gives the unit of the Tiff context only. The focal plane resolution falls back to
    // inch, even though both fields carry IFD number 0.
    EXPECT_EQ(texts({{E, 0xa20e, 0, rationals({{4000, 1}})}, {T, 0x0128, 0, u16s({3})}}),
              (std::vector<std::string>{"4000 pixels per inch", "cm"}));
    // Unit 1 is a stated value and not a missing one, so the default of inch must not replace it.
    EXPECT_EQ(texts({{T, 0x011b, 0, rationals({{72, 1}})}, {T, 0x0128, 0, u16s({1})}}),
              (std::vector<std::string>{"72 pixels per no absolute unit", "no absolute unit"}));
    // Pixels are a fixed unit, so no other field is needed for these three, whatever their
    // context.
    EXPECT_EQ(texts({{T, 0x0100, 0, u32s({4000})},
                     {E, 0xa003, 0, u16s({3000})},
                     {I, 0x1001, 0, u16s({640})}}),
              (std::vector<std::string>{"4000 pixels", "3000 pixels", "640 pixels"}));
}

TEST(ExifTexts, DecimalsAreShortestAndNeverUseAnExponent) {
    EXPECT_EQ(decimal_text(1e-7), "0.0000001");
    // Plain fixed notation of the shortest text that reads back: 1e23 has a shorter exact form.
    EXPECT_EQ(decimal_text(1e21), "1000000000000000000000");
    // No double equals 1e23. The nearest one has this value of 23 digits, one character shorter
    // than a 1 with 23 zeros.
    EXPECT_EQ(decimal_text(1e23), "99999999999999991611392");
    EXPECT_EQ(decimal_text(1.0 / 3000000), "0.00000033333333333333335");
    // A float is shortened by 32-bit precision, where 0.1 is enough to read the same number back.
    // Widened to double, that number needs 17 digits, so the argument type decides the text.
    EXPECT_EQ(decimal_text(0.1f), "0.1");
    EXPECT_EQ(decimal_text(static_cast<double>(0.1f)), "0.10000000149011612");
    // The largest double is about 1.8e308, which takes 309 digits before the decimal point and
    // none after it.
    EXPECT_EQ(decimal_text(std::numeric_limits<double>::max()).size(), 309u);
    // The smallest magnitude, about 4.9e-324, has to keep its sign and its leading zeros instead
    // of turning into 0 or an exponent.
    EXPECT_EQ(decimal_text(-std::numeric_limits<double>::denorm_min()).substr(0, 4), "-0.0");
}

}  // namespace
}  // namespace pixmarl::exif
