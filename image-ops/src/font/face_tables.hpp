// What the font database needs to know of each face of a TrueType/OpenType file (family names,
// weight, width, style), read straight from the table directory and the name, OS/2 and head
// tables. Opening every face with a full parser costs a millisecond or more per file; this
// reads a few kilobytes.
#pragma once

#include <filesystem>
#include <vector>

#include "font/font_database.hpp"

namespace pixmarl::font {

// One entry per face of the file (one for .ttf/.otf, each member of a .ttc/.otc) that has at
// least one family name; nothing when the file cannot be read or is no sfnt font.
std::vector<FaceInfo> read_face_tables(const std::filesystem::path& path);

}  // namespace pixmarl::font
