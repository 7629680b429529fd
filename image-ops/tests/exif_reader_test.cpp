/*
 * Feeds byte payloads built in memory to read_fields and read_orientation and checks which fields
 * come back, in what order, and which error text a damaged payload gives. TiffData builds the TIFF
 * blocks: IFDs are created first, then filled, linked and built into bytes, and the box helpers
 * can wrap such a block in a HEIF file. Many checks go through lines, which also runs field_texts,
 * so they cover the wording as well as the parsing. read_error turns a ReadError into a string
 * that can be compared like any other value.
 */
#include "exif/reader.hpp"

#include <string>
#include <vector>

#include "exif/texts.hpp"
#include "exif_data.hpp"
#include "test_support.hpp"

namespace pixmarl::exif {
namespace {

using test::Bytes;
using test::concat;
using test::text_bytes;
using test::TiffData;
using namespace std::string_view_literals;

// The source is gone when this returns, and a payload passed as a temporary soon after, so the
// fields have to own their values.
std::vector<Field> read(const Bytes& payload) {
    MemorySource source(payload);
    return read_fields(source);
}

// "Tag = value" lines, the way the page shows the list.
std::vector<std::string> lines(const Bytes& payload) {
    std::vector<std::string> out;
    // The whole list goes to field_texts in one call because a unit can come from a neighbouring
    // field, as ResolutionUnit does for XResolution.
    for (const ExifField& f : field_texts(read(payload))) out.push_back(f.tag + " = " + f.value);
    return out;
}

// A payload that reads without error yields "(no error)", which matches no expected text. An
// exception of another type passes through to the test framework.
std::string read_error(const Bytes& payload) {
    try {
        read(payload);
    } catch (const ReadError& e) {
        return e.what();
    }
    return "(no error)";
}

// HEIF numbers are big-endian whatever the byte order of the TIFF data inside. Without the casts
// the braces would refuse the narrowing to 8 bits.
Bytes be32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}
Bytes be16(std::uint16_t v) {
    return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// The size field counts itself and the type as well as the body, so an empty box has size 8.
Bytes box(std::string_view type, const Bytes& body) {
    return concat({be32(static_cast<std::uint32_t>(8 + body.size())), text_bytes(type), body});
}
// One version byte and three zero flag bytes come before the body, which makes this header 12
// bytes long.
Bytes full_box(std::string_view type, std::uint8_t version, const Bytes& body) {
    return box(type, concat({{version, 0, 0, 0}, body}));
}

// A HEIF file whose "Exif" item (item 1) holds the usual 4-byte header offset, "Exif\0\0" and
// the TIFF data, located by an item location box of version 0 with 4-byte offsets.
Bytes heif_with_exif(const Bytes& tiff) {
    const Bytes ftyp = box("ftyp", text_bytes("heic\0\0\0\0mif1heic"sv));
    const Bytes infe = full_box("infe", 2, concat({be16(1), be16(0), text_bytes("Exif\0"sv)}));
    const Bytes iinf = full_box("iinf", 0, concat({be16(1), infe}));
    // The leading 6 is the length of "Exif\0\0", the distance from the end of this number to the
    // TIFF header.
    const Bytes item = concat({be32(6), text_bytes("Exif\0\0"sv), tiff});
    // iloc has to state where the item lies, yet it stands before the item in the file. The offset
    // takes 4 bytes whatever its value, so a trial box with offset 0 already has the final size,
    // and the real offset can be computed from it.
    const auto iloc = [&](std::uint32_t offset) {
        return full_box("iloc", 0,
                        concat({{0x44, 0x00},
                                be16(1),
                                be16(1),
                                be16(0),
                                be16(1),
                                be32(offset),
                                be32(static_cast<std::uint32_t>(item.size()))}));
    };
    // 12 is the header of the meta box. The item starts after ftyp, meta and the 8-byte header of
    // mdat, so a box added before mdat would have to be counted here too.
    const std::size_t meta_size = 12 + iinf.size() + iloc(0).size();
    const auto mdat_body = static_cast<std::uint32_t>(ftyp.size() + meta_size + 8);
    const Bytes meta = full_box("meta", 0, concat({iinf, iloc(mdat_body)}));
    return concat({ftyp, meta, box("mdat", item)});
}

// IFD 0 with Exif (holding an interoperability pointer) and GPS pointers between its other
// entries, then IFD 1.
Bytes nested_layout(bool big_endian) {
    TiffData t(big_endian);
    const std::size_t ifd0 = t.ifd(), exif = t.ifd(), interop = t.ifd(), gps = t.ifd(),
                      ifd1 = t.ifd();
    // The Exif pointer stands before tag 0x010f although its number is higher, so following entry
    // positions gives another order than following tag numbers.
    t.longs(ifd0, 0x0100, {640}).pointer(ifd0, 0x8769, exif).ascii(ifd0, 0x010f, "Maker");
    t.pointer(ifd0, 0x8825, gps).ascii(ifd0, 0x0110, "Model X");
    t.rationals(exif, 0x829a, {{1, 125}}).pointer(exif, 0xa005, interop);
    t.rationals(exif, 0x829d, {{28, 10}});
    t.ascii(interop, 0x0001, "R98");
    t.ascii(gps, 0x0001, "N");
    t.rationals(ifd1, 0x011a, {{72, 1}});
    // ifd1 joins the main chain through this link; the other three are reached through pointers
    // alone.
    t.link(ifd0, ifd1);
    return t.build();
}

TEST(ExifReader, ListsPointedToIfdsWherePointersStandThenTheThumbnail) {
    for (bool big_endian : {false, true}) {
        const std::vector<Field> fields = read(nested_layout(big_endian));
        struct Want {
            Context context;
            std::uint16_t tag;
            std::uint32_t ifd;
        };
        // The walk takes 0x0100, enters Exif at its pointer, enters Interop between 0x829a and
        // 0x829d, and returns to 0x010f. Fields of a pointed-to IFD carry the number of the main
        // IFD they hang from, here 0, and the pointer entries themselves are not listed.
        const Want want[] = {
            {Context::Tiff, 0x0100, 0}, {Context::Exif, 0x829a, 0}, {Context::Interop, 0x0001, 0},
            {Context::Exif, 0x829d, 0}, {Context::Tiff, 0x010f, 0}, {Context::Gps, 0x0001, 0},
            {Context::Tiff, 0x0110, 0}, {Context::Tiff, 0x011a, 1},
        };
        // Stops the test on a wrong length, so that the loop cannot index past the end of want.
        ASSERT_EQ(fields.size(), std::size(want)) << big_endian;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            EXPECT_EQ(fields[i].context, want[i].context) << i;
            EXPECT_EQ(fields[i].tag, want[i].tag) << i;
            EXPECT_EQ(fields[i].ifd, want[i].ifd) << i;
        }
        EXPECT_EQ(
            lines(nested_layout(big_endian)),
            (std::vector<std::string>{"ImageWidth = 640 pixels", "ExposureTime = 1/125 s",
                                      "InteroperabilityIndex = \"R98\"", "FNumber = f/2.8",
                                      "Make = \"Maker\"", "GPSLatitudeRef = N",
                                      "Model = \"Model X\"", "XResolution = 72 pixels per inch"}));
    }
}

TEST(ExifReader, FirstIfdOffsetZeroGivesNoFields) {
    // Both headers are complete, so offset 0 means that there is no IFD and is not taken as
    // damage.
    EXPECT_TRUE(read(text_bytes("II*\0\0\0\0\0"sv)).empty());
    EXPECT_TRUE(read(text_bytes("MM\0*\0\0\0\0"sv)).empty());
}

TEST(ExifReader, ATagInIfd0AndIfd1IsListedTwice) {
    TiffData t;
    const std::size_t ifd0 = t.ifd(), ifd1 = t.ifd();
    // Unit 3 is cm and applies to IFD 0 alone. IFD 1 has no unit entry and falls back to inch
    // instead of taking over its neighbour's.
    t.rationals(ifd0, 0x011a, {{300, 1}}).shorts(ifd0, 0x0128, {3});
    t.rationals(ifd1, 0x011a, {{72, 1}});
    t.link(ifd0, ifd1);
    EXPECT_EQ(lines(t.build()),
              (std::vector<std::string>{"XResolution = 300 pixels per cm", "ResolutionUnit = cm",
                                        "XResolution = 72 pixels per inch"}));
}

Bytes chain_of(std::size_t ifds) {
    TiffData t;
    for (std::size_t i = 0; i < ifds; ++i) {
        // Creating the IFDs in order makes the loop counter equal to the index that TiffData
        // expects.
        t.ifd();
        t.shorts(i, 0x0112, {1});
        if (i > 0) t.link(i - 1, i);
    }
    return t.build();
}

TEST(ExifReader, ReadsEightIfdsAndRefusesTheNinth) {
    // Each IFD holds one entry, so the field count equals the IFD count, and the last of eight has
    // number 7.
    const std::vector<Field> eight = read(chain_of(8));
    ASSERT_EQ(eight.size(), 8u);
    EXPECT_EQ(eight.back().ifd, 7u);
    EXPECT_EQ(read_error(chain_of(9)), "Limit the IFD count to 8");
}

TEST(ExifReader, NamesEveryDamageWithItsOwnText) {
    const auto with_ifd0 = [](auto fill) {
        TiffData t;
        fill(t, t.ifd());
        return t.build();
    };
    // A payload whose IFD 0 (at offset 8) is given as raw little-endian bytes.
    const auto raw_ifd = [](const Bytes& ifd) {
        return concat({text_bytes("II*\0\x08\0\0\0"sv), ifd});
    };
    // Entry count 1, then one 12-byte entry: tag 0x010f, type 2, count 2 and the value stored in
    // place. The data ends after these 14 bytes, where the 4-byte offset of the next IFD would
    // begin.
    const Bytes one_entry_no_next = {1, 0, 0x0f, 0x01, 2, 0, 2, 0, 0, 0, 'A', 0, 0, 0};

    // A next-IFD offset is accepted in the main chain but not in a pointed-to IFD, and here the
    // Exif IFD has one.
    Bytes sub_ifd_with_next;
    {
        TiffData t;
        const std::size_t ifd0 = t.ifd(), exif = t.ifd(), other = t.ifd();
        t.pointer(ifd0, 0x8769, exif).rationals(exif, 0x829a, {{1, 60}});
        t.link(exif, other);
        sub_ifd_with_next = t.build();
    }
    // The two IFDs link to each other. The count limit ends the walk at the ninth visit, though
    // only two IFDs exist.
    Bytes looping_chain;
    {
        TiffData t;
        const std::size_t a = t.ifd(), b = t.ifd();
        t.shorts(a, 0x0112, {1}).shorts(b, 0x0112, {1});
        t.link(a, b).link(b, a);
        looping_chain = t.build();
    }

    // A bare payload with a bad signature is an unknown format, while similar damage inside a JPEG
    // gets a TIFF header text, since the container is already recognised. In the two overflow
    // cases, offset 0xfffffff0 plus 16 bytes is 2^32 and would wrap to 0, and 0x40000001 values of
    // 4 bytes make 0x100000004, which would wrap to 4 and look like a value stored in place.
    const std::pair<Bytes, const char*> cases[] = {
        {Bytes{}, "Unknown image format"},
        {text_bytes("hello world"sv), "Unknown image format"},
        {text_bytes("II*\x01\x08\0\0\0"sv), "Unknown image format"},
        {text_bytes("II*"sv), "Unknown image format"},
        {text_bytes("II*\0\x08"sv), "Truncated TIFF header"},
        {test::jpeg_with_exif(text_bytes("XX*\0\x08\0\0\0"sv)), "Invalid TIFF byte order"},
        {test::jpeg_with_exif(text_bytes("II+\0\x08\0\0\0"sv)), "Invalid forty two"},
        {test::jpeg_with_exif(text_bytes("II*\0"sv)), "Truncated TIFF header"},
        {text_bytes("II*\0\x09\0\0\0\0"sv), "Truncated IFD count"},
        {text_bytes("II*\0\xff\xff\xff\xff"sv), "Truncated IFD count"},
        {raw_ifd({2, 0, 0x0f, 0x01, 2, 0, 2, 0, 0, 0, 'A', 0, 0, 0}), "Truncated IFD"},
        {raw_ifd(one_entry_no_next), "Truncated next IFD offset"},
        {raw_ifd(concat({one_entry_no_next, {0, 0}})), "Truncated next IFD offset"},
        {with_ifd0([](TiffData& t, std::size_t i) { t.raw(i, 0x010f, 2, 200, Bytes(4)); }),
         "Truncated field value"},
        // A value offset near 2^32 and a count whose byte size passes 2^32 must not wrap.
        {raw_ifd({1, 0, 0x0f, 0x01, 2, 0, 16, 0, 0, 0, 0xf0, 0xff, 0xff, 0xff, 0, 0, 0, 0}),
         "Truncated field value"},
        {raw_ifd({1, 0, 0x11, 0x01, 4, 0, 1, 0, 0, 0x40, 8, 0, 0, 0, 0, 0, 0, 0}),
         "Truncated field value"},
        {with_ifd0([](TiffData& t, std::size_t i) { t.ascii(i, 0x8769, "x"); }), "Invalid pointer"},
        {with_ifd0([](TiffData& t, std::size_t i) { t.raw(i, 0x8825, 4, 0, {}); }),
         "Invalid pointer"},
        {with_ifd0([](TiffData& t, std::size_t i) {
             // Offset 8 is where IFD 0 lies, so it is the type alone (9, signed long) that makes
             // this pointer invalid.
             t.raw(i, 0x8825, 9, 1, {8, 0, 0, 0});
         }),
         "Invalid pointer"},
        {sub_ifd_with_next, "Unexpected next IFD"},
        {looping_chain, "Limit the IFD count to 8"},
        {test::jpeg_with_exif({}), "Truncated TIFF header"},
        {concat({{0xff, 0xd8, 0xff, 0xe0, 0, 4, 0, 0}, {0xff, 0xd9}}),
         "No Exif data found in JPEG"},
        {text_bytes("\x89PNG\r\n\x1a\n\0\0\0\0IEND\xae\x42\x60\x82"sv),
         "No Exif data found in PNG"},
        {text_bytes("RIFF\0\0\0\0WEBPVP8L\x02\0\0\0ab"sv), "No Exif data found in WebP"},
        {concat({box("ftyp", text_bytes("mif1\0\0\0\0"sv)), box("mdat", {})}),
         "No Exif data found in HEIF"},
        {concat({box("ftyp", text_bytes("heic\0\0\0\0"sv)), be32(1000), text_bytes("meta"sv)}),
         "Invalid HEIF box size"},
    };
    // Several cases expect the same text, so the payload bytes are printed to tell which one
    // failed.
    for (const auto& [payload, text] : cases) {
        EXPECT_EQ(read_error(payload), text) << ::testing::PrintToString(payload);
    }
}

TEST(ExifReader, PointerToItselfReadsTheIfdAgainInTheOtherContext) {
    TiffData t;
    const std::size_t ifd0 = t.ifd();
    // The pointer's value is 8, the offset of IFD 0 right after the header. The walk goes one
    // level down and ends there, because 0x8769 is not followed in the Exif context.
    t.rationals(ifd0, 0x829a, {{1, 4}}).pointer(ifd0, 0x8769, ifd0);
    // Read as Exif, the pointer entry is an unknown tag there; tag 0x829A is ExposureTime.
    EXPECT_EQ(lines(t.build()),
              (std::vector<std::string>{"Tag(Tiff, 33434) = 1/4", "ExposureTime = 1/4 s",
                                        "Tag(Exif, 34665) = 8"}));
}

TEST(ExifReader, RepeatedPointersToTheSameDataAreCutShort) {
    // 300 Exif pointers at one Exif IFD of 300 entries would list 90000 fields from a few KiB;
    // each sub-IFD is read where its pointer stands, so the reading must stop early instead.
    TiffData t;
    const std::size_t ifd0 = t.ifd(), exif = t.ifd();
    for (int i = 0; i < 300; ++i) t.pointer(ifd0, 0x8769, exif);
    for (int i = 0; i < 300; ++i) t.shorts(exif, 0x8827, {100});
    EXPECT_EQ(read_error(t.build()), "Too much repeated EXIF data");

    // Values shared by many entries count as often as they are read.
    TiffData shared;
    const std::size_t ifd = shared.ifd();
    // 200 entries of 2000 bytes each ask for 400000 bytes, from 2000 bytes stored once.
    for (int i = 0; i < 200; ++i) shared.raw(ifd, 0x927c, 7, 2000, {});
    Bytes data = shared.build();
    data.resize(data.size() + 2000);  // every entry's value offset 0 is rewritten below
    for (int i = 0; i < 200; ++i) {
        // Skips the header (8), the entry count (2), i whole entries and the tag, type and count
        // of entry i (8): field is 18 for i = 0 and 30 for i = 1. The offset goes in lowest byte
        // first, so the builder's default byte order has to be little-endian.
        const std::size_t field = 8 + 2 + 12 * i + 8;
        const auto at = static_cast<std::uint32_t>(data.size() - 2000);
        for (int b = 0; b < 4; ++b) data[field + b] = static_cast<std::uint8_t>(at >> (8 * b));
    }
    EXPECT_EQ(read_error(data), "Too much repeated EXIF data");
}

TEST(ExifReader, SearchesPayloadsThatAreThemselvesContainers) {
    TiffData t;
    t.ifd();
    t.shorts(0, 0x0112, {6});
    const Bytes tiff = t.build();
    const Bytes png = concat({text_bytes("\x89PNG\r\n\x1a\n"sv), test::png_chunk("eXIf", tiff)});
    // The RIFF size stays 0, so the search must not depend on it. Only the low byte of the chunk
    // length is filled in, which holds while the TIFF data is shorter than 256 bytes.
    const Bytes webp = concat({text_bytes("RIFF\0\0\0\0WEBPEXIF"sv),
                               {static_cast<std::uint8_t>(tiff.size()), 0, 0, 0},
                               tiff});
    for (const Bytes& payload : {test::jpeg_with_exif(tiff), png, webp, heif_with_exif(tiff)}) {
        EXPECT_EQ(lines(payload),
                  std::vector<std::string>{"Orientation = row 0 at right and column 0 at top"});
    }
}

TEST(ExifReader, KeepsTypeCountAndPlaceOfUnknownTypes) {
    TiffData t;
    t.ifd();
    // The item size of an unknown type cannot be known, so a count of 70000 is no truncation
    // error. The offset shown is that of the entry's value field, 8 + 2 + 8 = 0x12 for the first.
    t.raw(0, 0x010f, 13, 2, {1, 2, 3, 4}).raw(0, 0x0110, 200, 70000, {});
    // The second entry's value field lies at 8 + 2 + 12 + 8 = 0x1e.
    EXPECT_EQ(lines(t.build()), (std::vector<std::string>{
                                    "Make = unknown value (type=13, count=2, offset=0x12)",
                                    "Model = unknown value (type=200, count=70000, offset=0x1e)"}));
}

TEST(ExifReader, ReadsOrientationFromIfd0Only) {
    const auto orientation = [](const Bytes& payload) {
        MemorySource source(payload);
        return read_orientation(source);
    };
    TiffData t;
    const std::size_t ifd0 = t.ifd(), ifd1 = t.ifd();
    t.rationals(ifd0, 0x011a, {{72, 1}}).shorts(ifd0, 0x0112, {8});
    // A different value in IFD 1 shows which of the two was taken.
    t.shorts(ifd1, 0x0112, {3});
    t.link(ifd0, ifd1);
    EXPECT_EQ(orientation(t.build()), 8u);
    EXPECT_EQ(orientation(test::jpeg_with_exif(t.build())), 8u);

    TiffData thumbnail_only;
    const std::size_t a = thumbnail_only.ifd(), b = thumbnail_only.ifd();
    thumbnail_only.shorts(a, 0x0100, {4}).shorts(b, 0x0112, {6}).link(a, b);
    EXPECT_EQ(orientation(thumbnail_only.build()), std::nullopt);

    TiffData wrong_type;
    wrong_type.ifd();
    wrong_type.ascii(0, 0x0112, "6");
    EXPECT_EQ(orientation(wrong_type.build()), std::nullopt);

    // The IFD offset 0x40 lies past the end of these 8 bytes, and the next payload has no known
    // signature. read_fields throws on such input, whereas read_orientation answers with no value.
    EXPECT_EQ(orientation(text_bytes("II*\0\x40\0\0\0"sv)), std::nullopt);
    EXPECT_EQ(orientation(text_bytes("garbage!"sv)), std::nullopt);
}

}  // namespace
}  // namespace pixmarl::exif
