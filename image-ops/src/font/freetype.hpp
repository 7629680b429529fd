// Owning handles for FreeType objects.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <memory>
#include <mutex>

namespace pixmarl::font {

struct LibraryRelease {
    void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct FaceRelease {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};

using LibraryHandle = std::unique_ptr<FT_LibraryRec_, LibraryRelease>;
using FaceHandle = std::unique_ptr<FT_FaceRec_, FaceRelease>;

// A fresh FreeType library, or null when FreeType cannot start (out of memory).
inline LibraryHandle new_library() {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return nullptr;
    return LibraryHandle(library);
}

// The FreeType objects of one ScalableFont. A face may be used by one thread at a time: hold
// `mutex` while loading or rendering glyphs.
struct FreeTypeFace {
    LibraryHandle library;
    FaceHandle face;  // declared after the library: released before it
    std::mutex mutex;
};

}  // namespace pixmarl::font
