/*
 * Reads the family names, weight, width and style of font faces by picking a few tables out of the
 * file with positioned reads. The entry point looks at the first 12 bytes to tell a single font
 * from a collection, then hands each face's offset to a reader that walks the table directory. The
 * naming table decides whether a face is reported at all; the OS/2 or head table then supplies its
 * traits. Failed reads come back as empty optionals, so a damaged face is dropped while its
 * readable neighbours in a collection are kept.
 */
#include "font/face_tables.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

namespace pixmarl::font {
namespace {

// Packs the characters in big-endian order, as u32 reads them from the file, so "OTTO" becomes
// 0x4F54544F. The parameter takes exactly four characters plus the terminator, and constexpr lets
// the result serve as a case label.
constexpr std::uint32_t tag(const char (&text)[5]) {
    return (std::uint32_t(std::uint8_t(text[0])) << 24) |
           (std::uint32_t(std::uint8_t(text[1])) << 16) |
           (std::uint32_t(std::uint8_t(text[2])) << 8) | std::uint8_t(text[3]);
}

// Name tables are a few kilobytes; anything far larger is damaged.
constexpr std::uint32_t kNameTableLimit = 4u << 20;
// Bounds the offset list read for a collection to 65536 * 4 bytes, or 256 KiB, whatever count the
// header claims.
constexpr std::uint32_t kCollectionLimit = 65536;
constexpr std::uint16_t kFamilyName = 1;
constexpr std::uint16_t kTypographicFamilyName = 16;

// Owns the descriptor, hence no copying: two owners would close the same number twice. Reads carry
// their own offset, so they share no file position and can come in any order.
class FontFile {
  public:
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
    explicit FontFile(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {}
    ~FontFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    FontFile(const FontFile&) = delete;
    FontFile& operator=(const FontFile&) = delete;

    bool is_open() const { return fd_ >= 0; }

    // Exactly `size` bytes at `offset`, or nothing.
    std::optional<std::vector<std::uint8_t>> read(std::uint64_t offset, std::size_t size) const {
        // The whole buffer is allocated before anything is read, so callers must bound sizes taken
        // from the file.
        std::vector<std::uint8_t> bytes(size);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t got =
                ::pread(fd_, bytes.data() + done, size - done, static_cast<off_t>(offset + done));
            // End of file and a read error end alike, so a truncated table is never returned in
            // part.
            if (got <= 0) return std::nullopt;
            done += static_cast<std::size_t>(got);
        }
        return bytes;
    }

  private:
    int fd_;
};

// Neither this nor u32 checks bounds; the caller must have made sure that the bytes from `at` on
// exist.
std::uint16_t u16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}
std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) |
           (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
}

struct TableRecord {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

// The lead byte carries the sequence length and each later byte six bits: U+20AC becomes E2 82 AC.
// Surrogates must be replaced beforehand, since the three-byte branch would encode them as they
// are.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string utf16be_to_utf8(const std::uint8_t* bytes, std::size_t length) {
    std::string out;
    // An odd byte at the end is ignored.
    for (std::size_t i = 0; i + 1 < length; i += 2) {
        const char32_t unit = (char32_t(bytes[i]) << 8) | bytes[i + 1];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < length) {
            const char32_t low = (char32_t(bytes[i + 2]) << 8) | bytes[i + 3];
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // For the pair D83D DE00 this is 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra
                // step below moves past the low half.
                append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        // A surrogate without its partner becomes the replacement character, and the unit after it
        // is still decoded on its own.
        append_utf8(out, unit >= 0xD800 && unit <= 0xDFFF ? char32_t{0xFFFD} : unit);
    }
    return out;
}

// A name record's text as UTF-8, or nothing for an encoding we do not read. Unicode and Windows
// records are UTF-16; Macintosh Roman records are taken when they are plain ASCII (the families
// this program asks for are ASCII, and fonts repeat their names as Windows records anyway).
std::optional<std::string> record_text(std::uint16_t platform, std::uint16_t encoding,
                                       const std::uint8_t* bytes, std::size_t length) {
    constexpr std::uint16_t kUnicode = 0, kMacintosh = 1, kWindows = 3;
    constexpr std::uint16_t kWindowsSymbol = 0, kWindowsBmp = 1, kWindowsFull = 10;
    constexpr std::uint16_t kMacRoman = 0;
    if (platform == kUnicode ||
        (platform == kWindows &&
         (encoding == kWindowsBmp || encoding == kWindowsFull || encoding == kWindowsSymbol))) {
        return utf16be_to_utf8(bytes, length);
    }
    if (platform == kMacintosh && encoding == kMacRoman &&
        std::all_of(bytes, bytes + length, [](std::uint8_t c) { return c > 0 && c < 0x80; })) {
        return std::string(reinterpret_cast<const char*>(bytes), length);
    }
    return std::nullopt;
}

// The typographic and legacy family names in every language of a naming table, each once.
std::vector<std::string> family_names(const std::vector<std::uint8_t>& table) {
    std::vector<std::string> names;
    if (table.size() < 6) return names;
    const std::size_t count = u16(table, 2);
    const std::size_t strings = u16(table, 4);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = 6 + 12 * i;
        // Later records lie further on still, so the loop can end here; a string out of range
        // below costs only its own record.
        if (at + 12 > table.size()) break;
        const std::uint16_t name_id = u16(table, at + 6);
        if (name_id != kFamilyName && name_id != kTypographicFamilyName) continue;
        const std::size_t length = u16(table, at + 8);
        // String offsets count from the start of the string storage, not of the table. The sum is
        // made in size_t, so three 16-bit values cannot wrap before the check.
        const std::size_t offset = strings + u16(table, at + 10);
        if (offset + length > table.size()) continue;
        std::optional<std::string> text =
            record_text(u16(table, at), u16(table, at + 2), table.data() + offset, length);
        if (text && !text->empty() && std::find(names.begin(), names.end(), *text) == names.end()) {
            names.push_back(std::move(*text));
        }
    }
    return names;
}

// OS/2 wins whenever it can be read, even if its values are out of range; those leave the
// FaceTraits defaults in place.
FaceTraits face_traits(const FontFile& file, const std::optional<TableRecord>& os2,
                       const std::optional<TableRecord>& head) {
    FaceTraits traits;
    // Eight bytes reach the end of the width field. The style bits at 62 need 64, so a shorter
    // table gives weight and width only.
    if (os2 && os2->length >= 8) {
        const auto bytes = file.read(os2->offset, std::min<std::uint32_t>(os2->length, 64));
        if (bytes) {
            const std::uint16_t weight = u16(*bytes, 4);
            const std::uint16_t width = u16(*bytes, 6);
            if (weight >= 1 && weight <= 1000) traits.weight = weight;
            if (width >= 1 && width <= 9) traits.width = static_cast<std::uint8_t>(width);
            if (bytes->size() >= 64) {
                const std::uint16_t selection = u16(*bytes, 62);
                // Italic is tested first, so a face with both bits set counts as italic.
                if (selection & 0x0001) {
                    traits.style = FontStyle::Italic;
                } else if (selection & 0x0200) {
                    traits.style = FontStyle::Oblique;
                }
            }
            return traits;
        }
    }
    // Without an OS/2 table the header's style bits are all there is.
    if (head && head->length >= 46) {
        if (const auto bytes = file.read(head->offset, 46)) {
            const std::uint16_t mac_style = u16(*bytes, 44);
            if (mac_style & 0x0001) traits.weight = 700;
            if (mac_style & 0x0002) traits.style = FontStyle::Italic;
        }
    }
    return traits;
}

// The face whose table directory starts at `offset`, when it has family names.
std::optional<FaceInfo> read_face(const FontFile& file, const std::filesystem::path& path,
                                  std::uint64_t offset, unsigned index) {
    const auto header = file.read(offset, 12);
    if (!header) return std::nullopt;
    const std::uint32_t version = u32(*header, 0);
    if (version != 0x00010000 && version != tag("OTTO") && version != tag("true")) {
        return std::nullopt;
    }
    const std::size_t tables = u16(*header, 4);
    // The table count has 16 bits, which keeps this read under 1 MiB.
    const auto directory = file.read(offset + 12, tables * 16);
    if (!directory) return std::nullopt;

    std::optional<TableRecord> name, os2, head;
    for (std::size_t i = 0; i < tables; ++i) {
        // Table offsets count from the start of the file, not of the face, so they are used below
        // without adding `offset`.
        const TableRecord record{u32(*directory, 16 * i + 8), u32(*directory, 16 * i + 12)};
        switch (u32(*directory, 16 * i)) {
            case tag("name"):
                name = record;
                break;
            case tag("OS/2"):
                os2 = record;
                break;
            case tag("head"):
                head = record;
                break;
            default:
                break;
        }
    }
    // The length is checked before the read because the read allocates that much.
    if (!name || name->length > kNameTableLimit) return std::nullopt;
    const auto name_table = file.read(name->offset, name->length);
    if (!name_table) return std::nullopt;

    FaceInfo face{path, index, family_names(*name_table), {}};
    if (face.families.empty()) return std::nullopt;
    face.traits = face_traits(file, os2, head);
    return face;
}

}  // namespace

std::vector<FaceInfo> read_face_tables(const std::filesystem::path& path) {
    std::vector<FaceInfo> faces;
    FontFile file(path);
    if (!file.is_open()) return faces;
    const auto header = file.read(0, 12);
    if (!header) return faces;

    if (u32(*header, 0) != tag("ttcf")) {
        if (auto face = read_face(file, path, 0, 0)) faces.push_back(std::move(*face));
        return faces;
    }
    // If the file ends before the list does, the read fails and no face is reported.
    const std::uint32_t count = std::min(u32(*header, 8), kCollectionLimit);
    const auto offsets = file.read(12, std::size_t{count} * 4);
    if (!offsets) return faces;
    for (std::uint32_t i = 0; i < count; ++i) {
        // The index is the position in the collection, so skipped faces leave gaps rather than
        // renumbering those after them.
        if (auto face = read_face(file, path, u32(*offsets, 4 * i), i)) {
            faces.push_back(std::move(*face));
        }
    }
    return faces;
}

}  // namespace pixmarl::font
