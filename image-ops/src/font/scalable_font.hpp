// One parsed font face that owns its bytes: the font the text watermark draws with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "font/font_database.hpp"

namespace pixmarl::font {

// FreeType's library and face behind a font (font/freetype.hpp).
struct FreeTypeFace;

class ScalableFont {
  public:
    // Parses face `index` of the font bytes; null when they are not a scalable TrueType or
    // OpenType face with outlines and a positive ascender-to-descender height.
    static std::shared_ptr<const ScalableFont> parse(std::vector<std::uint8_t> bytes,
                                                     unsigned index);

    ScalableFont(const ScalableFont&) = delete;
    ScalableFont& operator=(const ScalableFont&) = delete;

    // Ascender and descender in font units, as FreeType reports them (the descender < 0).
    int ascent() const { return ascent_; }
    int descent() const { return descent_; }
    unsigned index() const { return index_; }
    // The face's own family name (diagnostics and tests).
    const std::string& family_name() const { return family_name_; }

    // The parsed face. FreeType lets one thread at a time use a face, so whoever loads or
    // renders glyphs holds its mutex meanwhile.
    FreeTypeFace& freetype() const { return *freetype_; }

    ~ScalableFont();

  private:
    ScalableFont() = default;

    std::vector<std::uint8_t> bytes_;         // FreeType reads the face from these; never changed
    std::unique_ptr<FreeTypeFace> freetype_;  // declared after the bytes: released before them
    unsigned index_ = 0;
    int ascent_ = 0;
    int descent_ = 0;
    std::string family_name_;
};

// The font of face `id`, its file read whole into memory; null when the id names no face or
// the file cannot be read or parsed. The face loaded is the one the id names, also within a
// collection file.
std::shared_ptr<const ScalableFont> load_font_face(const FontDatabase& database, FaceId id);

// The font of face `index` of a font file; null when it cannot be read or parsed.
std::shared_ptr<const ScalableFont> load_font_file(const std::filesystem::path& path,
                                                   unsigned index);

}  // namespace pixmarl::font
