#include "font/system_font.hpp"

#include <exception>

namespace pixmarl::font {

std::shared_ptr<const ScalableFont> choose_font(const FontDatabase& database) {
    for (std::string_view family : kPreferredFamilies) {
        if (std::optional<FaceId> id = database.query(family, kRegular)) {
            if (auto font = load_font_face(database, *id)) return font;
        }
    }
    if (std::optional<FaceId> id = database.query_sans_serif(kRegular)) {
        return load_font_face(database, *id);
    }
    return nullptr;
}

std::shared_ptr<const ScalableFont> find_font(const std::vector<std::filesystem::path>& folders) {
    FontDatabase database;
    database.load_folders(folders);
    return choose_font(database);
}

std::shared_ptr<const ScalableFont> init_system_font() {
    // Running out of memory leaves the font to be looked for again by the next text: a
    // passing shortage must not leave the program without a font for good.
    return find_font(system_font_folders());
}

const std::shared_ptr<const ScalableFont>& system_font() {
    static const std::shared_ptr<const ScalableFont> font = init_system_font();
    return font;
}

}  // namespace pixmarl::font
