// The font database: every face of the TrueType/OpenType files in a set of folders, with its
// family names, weight, width and style, and the query that picks one face of a family the way
// CSS font matching does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pixmarl::font {

enum class FontStyle : std::uint8_t { Normal, Italic, Oblique };

struct FaceTraits {
    std::uint16_t weight = 400;  // 1..1000, 400 regular, 700 bold
    std::uint8_t width = 5;      // OS/2 width class 1..9, 5 normal
    FontStyle style = FontStyle::Normal;
};

struct FaceInfo {
    std::filesystem::path path;
    unsigned index = 0;                 // the face's index within a collection file
    std::vector<std::string> families;  // every family name of its naming table, UTF-8
    FaceTraits traits;
};

using FaceId = std::size_t;

// The index of the candidate CSS font matching picks for `wanted` (width first, then style,
// then weight; the earlier candidate wins a tie), or nothing when there is no candidate.
std::optional<std::size_t> closest_face(std::span<const FaceTraits> candidates,
                                        const FaceTraits& wanted);

class FontDatabase {
  public:
    // The name the generic sans-serif family stands for.
    static constexpr std::string_view kSansSerif = "Arial";

    // Registers every face of every font file (extension ttf, ttc, otf or otc, all in lower or
    // all in upper case) below the folders, in folder order and by path within a folder.
    // Folders and files that cannot be read or parsed are skipped; a file reached twice (links,
    // nested folders) counts once.
    void load_folders(const std::vector<std::filesystem::path>& folders);

    // Registers the faces of one file; returns how many it had.
    std::size_t load_file(const std::filesystem::path& path);

    // The face of `family` (matched exactly against every family name) closest to `wanted`.
    std::optional<FaceId> query(std::string_view family, const FaceTraits& wanted) const;
    std::optional<FaceId> query_sans_serif(const FaceTraits& wanted) const {
        return query(kSansSerif, wanted);
    }

    // The face behind an id, or null for an id that names no face.
    const FaceInfo* face(FaceId id) const { return id < faces_.size() ? &faces_[id] : nullptr; }
    std::size_t size() const { return faces_.size(); }

  private:
    std::vector<FaceInfo> faces_;
};

// The font folders of this system: the entries of the environment variable PIXMARL_FONT_DIRS
// (separated by ':') when it is set, else the folders fontconfig is configured with.
std::vector<std::filesystem::path> system_font_folders();

}  // namespace pixmarl::font
