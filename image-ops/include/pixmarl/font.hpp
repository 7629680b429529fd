// One line of text rendered into a coverage mask with the system's font.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace pixmarl {

struct TextMask {
    std::vector<std::uint8_t> data;  // width × height coverage bytes, rows from the top
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// One line of text in the system font (looked up once per process, on the first call). `px` is
// the height from the font's descender to its ascender. Fails with "系统未找到可用字体" or
// "水印文字没有可绘制的字形"; a mask too large to hold (its RGBA overlay would exceed the
// decoding budget) fails with "水印文字尺寸过大: {w}x{h}".
TextMask render_text_mask(std::string_view text, float px);

}  // namespace pixmarl
