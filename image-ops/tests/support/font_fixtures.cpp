/*
 * Makes restyled copies of an installed TrueType font by patching its bytes in memory. The source
 * is read once and kept, and a call works on its own copy: it builds a new naming table, walks the
 * table directory at the front of the file, points the naming record at the new table appended to
 * the end, and edits the style fields of the OS/2 table where they lie. Numbers go through small
 * big-endian helpers, the byte order of TrueType files, whose checked indexing turns a truncated
 * font into an exception.
 */
#include "font_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>

#include "pixmarl/text.hpp"
#include "test_support.hpp"

namespace pixmarl::test {
namespace {

std::uint32_t get_u32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return (std::uint32_t(b.at(at)) << 24) | (std::uint32_t(b.at(at + 1)) << 16) |
           (std::uint32_t(b.at(at + 2)) << 8) | b.at(at + 3);
}
std::uint16_t get_u16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>((b.at(at) << 8) | b.at(at + 1));
}
void put_u16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b.at(at) = static_cast<std::uint8_t>(v >> 8);
    b.at(at + 1) = static_cast<std::uint8_t>(v);
}
void put_u32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    put_u16(b, at, static_cast<std::uint16_t>(v >> 16));
    put_u16(b, at + 2, static_cast<std::uint16_t>(v));
}
void append_u16(std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}

// Code points above U+FFFF become a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper
// bits give 0xD83D and lower ten bits 0xDE00.
std::vector<std::uint8_t> utf16be(const std::string& text) {
    std::vector<std::uint8_t> out;
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Char decoded = decode_utf8_char(text, at);
        at += decoded.length;
        char32_t c = decoded.code;
        if (c >= 0x10000) {
            c -= 0x10000;
            append_u16(out, static_cast<std::uint16_t>(0xD800 + (c >> 10)));
            append_u16(out, static_cast<std::uint16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            append_u16(out, static_cast<std::uint16_t>(c));
        }
    }
    return out;
}

// A format 0 naming table of Windows Unicode records.
std::vector<std::uint8_t> name_table(std::vector<FontName> names) {
    // The format wants records ordered by platform, encoding, language and name id. The first two
    // are the same for all records here, so sorting by the other two is enough.
    std::sort(names.begin(), names.end(), [](const FontName& a, const FontName& b) {
        return std::pair{a.language, a.name_id} < std::pair{b.language, b.name_id};
    });
    std::vector<std::uint8_t> table, strings;
    append_u16(table, 0);
    append_u16(table, static_cast<std::uint16_t>(names.size()));
    // Where the strings start: three 16-bit header fields, then six 16-bit fields per record. Two
    // names give 6 + 24 = 30.
    append_u16(table, static_cast<std::uint16_t>(6 + 12 * names.size()));
    for (const FontName& name : names) {
        const std::vector<std::uint8_t> text = utf16be(name.text);
        append_u16(table, 3);  // Windows
        append_u16(table, 1);  // Unicode BMP
        append_u16(table, name.language);
        append_u16(table, name.name_id);
        append_u16(table, static_cast<std::uint16_t>(text.size()));
        // Offsets count from the start of the string area, so this is taken before the text is
        // added: the first name gets 0, and after a four-letter ASCII name the next gets 8.
        append_u16(table, static_cast<std::uint16_t>(strings.size()));
        strings.insert(strings.end(), text.begin(), text.end());
    }
    table.insert(table.end(), strings.begin(), strings.end());
    return table;
}

}  // namespace

std::filesystem::path installed_font(std::string_view file_name) {
    // With the error code, a missing font folder ends the search instead of throwing, and so
    // reaches the failure below like a font that was not found.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator("/usr/share/fonts", ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().filename() == file_name) return it->path();
    }
    ADD_FAILURE() << "font file not installed: " << file_name;
    throw std::runtime_error("font file not installed");
}

std::filesystem::path variant_source_font() {
    return installed_font("DejaVuSans.ttf");
}

FontVariant font_variant(std::string family, std::uint16_t weight) {
    FontVariant variant;
    variant.names.push_back({1, 0x0409, std::move(family)});
    variant.weight = weight;
    return variant;
}

void write_font_variant(const std::filesystem::path& source, const std::filesystem::path& dest,
                        const FontVariant& variant) {
    // Tests make many variants of one font: read it once.
    static std::mutex mutex;
    // Keyed by the path as given; a source file changed during the run is not read again.
    static std::map<std::filesystem::path, std::vector<std::uint8_t>> sources;
    std::vector<std::uint8_t> font;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        auto it = sources.find(source);
        if (it == sources.end()) it = sources.emplace(source, read_bytes(source)).first;
        // Copied while the lock is held; the edits below then touch nothing shared.
        font = it->second;
    }
    const std::size_t tables = get_u16(font, 4);
    std::vector<FontName> names = variant.names;
    names.push_back({2, 0x0409, variant.italic ? "Italic" : "Regular"});
    const std::vector<std::uint8_t> name = name_table(std::move(names));

    for (std::size_t i = 0; i < tables; ++i) {
        // Directory records follow the 12-byte header, 16 bytes apiece, with the table's offset at
        // +8 and its length at +12.
        const std::size_t record = 12 + 16 * i;
        const std::uint32_t table_tag = get_u32(font, record);
        if (table_tag == 0x6E616D65) {  // 'name': the new table goes at the end of the file
            while (font.size() % 4 != 0) font.push_back(0);
            // The size after padding to four bytes is the new table's offset, so it must be stored
            // before the insert. Appending moves no other table, and the old naming table stays in
            // the file unreferenced.
            put_u32(font, record + 8, static_cast<std::uint32_t>(font.size()));
            put_u32(font, record + 12, static_cast<std::uint32_t>(name.size()));
            font.insert(font.end(), name.begin(), name.end());
        } else if (table_tag == 0x4F532F32) {  // 'OS/2'
            const std::size_t at = get_u32(font, record + 8);
            put_u16(font, at + 4, variant.weight);
            put_u16(font, at + 6, variant.width);
            // Clears the italic, bold, regular and oblique bits inherited from the source, leaving
            // the others alone. Bold is not set again, even for weight 700: the weight field alone
            // carries it. Regular comes back when the variant is neither italic nor oblique, as it
            // may not be combined with italic.
            std::uint16_t selection = get_u16(font, at + 62) & ~0x0261;
            if (variant.italic) selection |= 0x0001;
            if (variant.oblique) selection |= 0x0200;
            if (!variant.italic && !variant.oblique) selection |= 0x0040;
            put_u16(font, at + 62, selection);
        }
    }
    write_bytes(dest, font);
}

}  // namespace pixmarl::test
