#include "font/scalable_font.hpp"

#include <exception>

#include "font/freetype.hpp"

#include "util/file_io.hpp"

namespace pixmarl::font {
namespace {

// No real font comes near this; a larger file in a font folder is not read into memory.
constexpr std::uint64_t kFontFileLimit = 512ull << 20;

}  // namespace

std::shared_ptr<const ScalableFont> ScalableFont::parse(std::vector<std::uint8_t> bytes,
                                                        unsigned index) {
    std::shared_ptr<ScalableFont> font(new ScalableFont());
    font->bytes_ = std::move(bytes);
    font->index_ = index;
    font->freetype_ = std::make_unique<FreeTypeFace>();
    font->freetype_->library = new_library();
    if (!font->freetype_->library) return nullptr;

    FT_Face raw = nullptr;
    if (FT_New_Memory_Face(font->freetype_->library.get(), font->bytes_.data(),
                           static_cast<FT_Long>(font->bytes_.size()), static_cast<FT_Long>(index),
                           &raw) != 0) {
        return nullptr;
    }
    font->freetype_->face.reset(raw);
    if (!FT_IS_SFNT(raw) || !FT_IS_SCALABLE(raw)) return nullptr;
    // FreeType picks a Unicode map by itself when it opens a face; ask for it once more in case
    // the face lists another map first. A face without one finds no character: all glyph 0.
    FT_Select_Charmap(raw, FT_ENCODING_UNICODE);
    font->ascent_ = raw->ascender;
    font->descent_ = raw->descender;
    if (font->ascent_ - font->descent_ <= 0) return nullptr;
    font->family_name_ = raw->family_name != nullptr ? raw->family_name : "";
    return font;
}

ScalableFont::~ScalableFont() = default;

std::shared_ptr<const ScalableFont> load_font_file(const std::filesystem::path& path,
                                                   unsigned index) {
    try {
        // The system's fonts are the program's, looked at once, not a job's input: read from
        // the disk, outside any job's reading of its files.
        io::InputFile file = io::InputFile::open_on_disk(path);
        return ScalableFont::parse(file.read_all(kFontFileLimit), index);
    } catch (const std::bad_alloc&) {
        throw;  // looked for again by the next text
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::shared_ptr<const ScalableFont> load_font_face(const FontDatabase& database, FaceId id) {
    const FaceInfo* face = database.face(id);
    if (face == nullptr) return nullptr;
    return load_font_file(face->path, face->index);
}

}  // namespace pixmarl::font
