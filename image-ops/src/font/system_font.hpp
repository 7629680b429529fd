// The system font: looked up once per process, when the first text is rendered, and kept.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "font/font_database.hpp"
#include "font/scalable_font.hpp"
#include "pixmarl/font.hpp"

namespace pixmarl::font {

// Tried in this order; the generic sans-serif family comes after them.
inline constexpr std::array<std::string_view, 6> kPreferredFamilies = {
    "PingFang SC",      "Hiragino Sans GB",   "Microsoft YaHei",
    "Noto Sans CJK SC", "Source Han Sans SC", "WenQuanYi Micro Hei",
};

// Regular weight, normal width, upright: what every lookup asks for.
inline constexpr FaceTraits kRegular{};

// The first of the preferred families whose face loads, else the sans-serif family's face.
std::shared_ptr<const ScalableFont> choose_font(const FontDatabase& database);

// choose_font over a database of the fonts below `folders`, dropped afterwards.
std::shared_ptr<const ScalableFont> find_font(const std::vector<std::filesystem::path>& folders);

// find_font over the system's font folders; null when nothing usable is installed. Never fails.
std::shared_ptr<const ScalableFont> init_system_font();

// The process's font, looked up by the first caller (others wait for it) and never again.
const std::shared_ptr<const ScalableFont>& system_font();

// One line of text drawn with `font`; see render_text_mask.
TextMask render_text_mask(const ScalableFont& font, std::string_view text, float px);

}  // namespace pixmarl::font
