/*
 * Checks where find_exif_payload says the Exif data lies in JPEG, WebP, PNG and TIFF bytes, and
 * that it finds none in other or malformed input. Small builders assemble each container in
 * memory, so the expected offsets can be added up from the sizes of the pieces. One table pairs
 * each byte string with the range it should give, and a single loop compares them. No file is
 * written and no image is decoded.
 */
#include <optional>
#include <string>

#include "exif_data.hpp"
#include "pixmarl/exif.hpp"
#include "test_support.hpp"

namespace pixmarl {
namespace {

using test::Bytes;
using test::concat;
using test::text_bytes;
using namespace std::string_view_literals;

// High byte first, as JPEG lengths need: 0x1234 becomes 12 34.
Bytes be16(std::uint16_t v) {
    return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}
// Built from two be16 halves, high half first, so 100 becomes 00 00 00 64, the form of a PNG chunk
// length.
Bytes be32(std::uint32_t v) {
    return concat({be16(v >> 16), be16(v & 0xffff)});
}
// RIFF sizes are stored low byte first: 1000 (0x3e8) becomes e8 03 00 00.
Bytes le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

// A JPEG marker segment with a length field.
Bytes segment(std::uint8_t marker, const Bytes& data) {
    // The length field counts its own two bytes but not the marker, hence the + 2: 14 bytes of
    // data give 0x0010. Data over 65533 bytes would wrap in the cast.
    return concat({{0xff, marker}, be16(static_cast<std::uint16_t>(data.size() + 2)), data});
}
Bytes riff_chunk(std::string_view name, const Bytes& data) {
    // The size field holds the unpadded length, while the chunk itself is padded to an even number
    // of bytes: 3 bytes of data take 8 + 3 + 1 = 12.
    Bytes out = concat({text_bytes(name), le32(static_cast<std::uint32_t>(data.size())), data});
    if (data.size() % 2) out.push_back(0);
    return out;
}
Bytes webp(std::initializer_list<Bytes> chunks) {
    // The RIFF size stays 0 in every file built here, so cases that expect a range also show that
    // the search does not rely on it.
    return concat({text_bytes("RIFF"sv), le32(0), text_bytes("WEBP"sv), concat(chunks)});
}
Bytes png(std::initializer_list<Bytes> chunks) {
    return concat({text_bytes("\x89PNG\r\n\x1a\n"sv), concat(chunks)});
}

const Bytes kSoi = {0xff, 0xd8};
// The sv suffix keeps the embedded zero bytes, which a plain C string would end at; this gives 8
// bytes, the length most cases expect.
const Bytes kTiff = text_bytes("II*\0\x08\0\0\0"sv);  // any bytes will do for locating
const Bytes kExifHeader = text_bytes("Exif\0\0"sv);

struct Case {
    const char* name;
    Bytes file;
    // Offset from the start of the file, then length; nullopt means no Exif data was found, which
    // differs from a range of length 0.
    std::optional<ByteRange> expected;
};

// Where an unusable APP1 comes first, a good one follows it, so the expected offset proves that
// the search went on. Lengths that overrun the file are cut at its end instead of being refused.
TEST(FindExifPayload, WalksEachContainerAsItIsBuilt) {
    const Bytes xmp = text_bytes("http://ns.adobe.com/xap/1.0/\0<x/>"sv);
    const Bytes jfif = segment(0xe0, text_bytes("JFIF\0\x01\x02"sv));
    const Bytes exif_app1 = segment(0xe1, concat({kExifHeader, kTiff}));
    // Length, type and checksum add 12 bytes to a chunk, so IHDR takes 25 and IDAT 17 in the PNG
    // offsets below.
    const Bytes ihdr = test::png_chunk("IHDR", Bytes(13));
    const Bytes idat = test::png_chunk("IDAT", Bytes(5));
    const Bytes iend = test::png_chunk("IEND", {});

    // A JPEG payload starts 10 bytes into its segment: 4 for marker and length, 6 for the Exif
    // header. With 6 bytes of standalone markers after the 2-byte start, that is 2 + 6 + 10 = 18.
    const Case cases[] = {
        {"too short", {0xff, 0xd8, 0xff}, std::nullopt},
        {"JPEG shorter than 6 bytes", {0xff, 0xd8, 0xff, 0xe1, 0x00}, std::nullopt},
        {"JPEG APP1 after APP0", concat({kSoi, jfif, exif_app1}),
         ByteRange{kSoi.size() + jfif.size() + 10, 8}},
        {"JPEG XMP APP1 first, Exif second", concat({kSoi, segment(0xe1, xmp), exif_app1}),
         ByteRange{2 + xmp.size() + 4 + 10, 8}},
        {"JPEG Exif after start of scan", concat({kSoi, segment(0xda, Bytes(4)), exif_app1}),
         std::nullopt},
        {"JPEG fill byte before APP1", concat({kSoi, {0xff}, exif_app1}), std::nullopt},
        {"JPEG standalone markers are stepped over",
         concat({kSoi, {0xff, 0xd8, 0xff, 0x01, 0xff, 0xd3}, exif_app1}), ByteRange{18, 8}},
        {"JPEG APP1 longer than the file",
         concat({kSoi, {0xff, 0xe1, 0x10, 0x00}, kExifHeader, kTiff}), ByteRange{12, 8}},
        {"JPEG length field below 2", concat({kSoi, {0xff, 0xe0, 0x00, 0x01}, exif_app1}),
         std::nullopt},
        {"JPEG byte other than FF where a marker belongs", concat({kSoi, {0x00, 0xe1}, exif_app1}),
         std::nullopt},
        {"JPEG APP1 'Exif' without the two zero bytes",
         concat({kSoi, segment(0xe1, text_bytes("Exif..II*\0"sv)), exif_app1}), ByteRange{26, 8}},
        {"JPEG APP1 starting fewer than 10 bytes before the end",
         concat({kSoi, {0xff, 0xe1, 0x00, 0x08}, text_bytes("Exif\0"sv)}), std::nullopt},
        {"JPEG APP1 holding the Exif header alone",
         concat({kSoi, {0xff, 0xe1, 0x00, 0x08}, kExifHeader}), ByteRange{12, 0}},
        {"JPEG APP1 shorter than the Exif header",
         concat({kSoi, segment(0xe1, text_bytes("Exif"sv)), exif_app1}), ByteRange{20, 8}},
        {"WebP Exif chunk with its header",
         webp({riff_chunk("VP8X", Bytes(10)), riff_chunk("EXIF", concat({kExifHeader, kTiff}))}),
         ByteRange{12 + 18 + 8 + 6, 8}},
        {"WebP Exif chunk without header", webp({riff_chunk("EXIF", kTiff)}), ByteRange{20, 8}},
        {"WebP 'Exif' and two other bytes are dropped",
         webp({riff_chunk("EXIF", concat({text_bytes("Exif12"sv), kTiff}))}), ByteRange{26, 8}},
        {"WebP odd chunk skipped with its pad byte",
         webp({riff_chunk("ICCP", Bytes(3)), riff_chunk("EXIF", kTiff)}),
         ByteRange{12 + 12 + 8, 8}},
        {"WebP Exif chunk longer than the file",
         concat({text_bytes("RIFF"sv), le32(0), text_bytes("WEBP"sv), text_bytes("EXIF"sv),
                 le32(1000), kTiff}),
         ByteRange{20, 8}},
        {"WebP Exif chunk of 'Exif' alone keeps its bytes",
         webp({riff_chunk("EXIF", text_bytes("Exif"sv))}), ByteRange{20, 4}},
        {"RIFF that is not WebP", text_bytes("RIFF\x10\0\0\0WAVEfmt \0\0\0\0"sv), std::nullopt},
        {"WebP without Exif", webp({riff_chunk("VP8L", Bytes(6))}), std::nullopt},
        {"WebP shorter than 20 bytes", webp({text_bytes("EXIF"sv)}), std::nullopt},
        {"RIFF of 9 to 11 bytes", text_bytes("RIFF\0\0\0\0WE"sv), std::nullopt},
        {"PNG eXIf chunk", png({ihdr, test::png_chunk("eXIf", kTiff), idat, iend}),
         ByteRange{8 + 25 + 8, 8}},
        {"PNG eXIf after IDAT", png({ihdr, idat, test::png_chunk("eXIf", kTiff), iend}),
         ByteRange{8 + 25 + 17 + 8, 8}},
        {"PNG eXIf after IEND", png({ihdr, idat, iend, test::png_chunk("eXIf", kTiff)}),
         std::nullopt},
        {"PNG eXIf longer than the file",
         png({ihdr, concat({be32(100), text_bytes("eXIf"sv), kTiff})}), ByteRange{8 + 25 + 8, 8}},
        {"PNG without eXIf", png({ihdr, idat, iend}), std::nullopt},
        {"PNG shorter than 16 bytes", text_bytes("\x89PNG\r\n\x1a\n\0\0"sv), std::nullopt},
        {"TIFF little-endian", text_bytes("II*\0\x08"sv), ByteRange{0, 5}},
        {"TIFF big-endian", text_bytes("MM\0*\0\0\0\x08"sv), ByteRange{0, 8}},
        {"TIFF marks in the wrong places", text_bytes("MM*\0\0\0\0\x08"sv), std::nullopt},
        {"TIFF marks in the wrong places, little-endian", text_bytes("II\0*\x08\0\0\0"sv),
         std::nullopt},
        {"TIFF of exactly 4 bytes", text_bytes("II*\0"sv), std::nullopt},
        {"BMP", text_bytes("BM\x3a\0\0\0\0\0\0\0"sv), std::nullopt},
        {"GIF", text_bytes("GIF89a\x01\0\x01\0\0\0\0"sv), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(find_exif_payload(c.file), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace pixmarl
