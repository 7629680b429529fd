// Font files for tests: installed fonts found by file name, and copies of a TrueType font under
// family names, weights, widths and styles chosen by the test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pixmarl::test {

// The path of an installed font file (searched below /usr/share/fonts); fails the test when
// the font is not installed.
std::filesystem::path installed_font(std::string_view file_name);

struct FontName {
    std::uint16_t name_id = 1;        // 1 family, 16 typographic family
    std::uint16_t language = 0x0409;  // Windows language id (0x0409 en-US, 0x0804 zh-CN)
    std::string text;                 // UTF-8
};

struct FontVariant {
    std::vector<FontName> names;
    std::uint16_t weight = 400;
    std::uint16_t width = 5;
    bool italic = false;
    bool oblique = false;
};

// A single-family variant: one English family name.
FontVariant font_variant(std::string family, std::uint16_t weight = 400);

// Writes a copy of the TrueType file `source` (not a collection) whose naming table holds
// exactly the variant's names and whose OS/2 table carries its weight, width and style.
void write_font_variant(const std::filesystem::path& source, const std::filesystem::path& dest,
                        const FontVariant& variant);

// The font every variant is made from: DejaVu Sans (Latin only, no CJK glyphs).
std::filesystem::path variant_source_font();

}  // namespace pixmarl::test
