#include "pixmarl/overlay.hpp"

#include "test_support.hpp"

namespace pixmarl {
namespace {

std::vector<double> pixel(const Image& image, std::uint32_t x, std::uint32_t y) {
    std::vector<double> p;
    for (unsigned c = 0; c < 4; ++c) p.push_back(test::channel_at(image, x, y, c));
    return p;
}

TEST(BlendOver, SourceOverInFloatCutTowardZero) {
    struct Case {
        std::vector<double> dst, src, want;
    };
    const Case cases[] = {
        {{10, 20, 30, 200}, {200, 100, 50, 0}, {10, 20, 30, 200}},      // transparent: kept
        {{10, 20, 30, 200}, {200, 100, 50, 255}, {200, 100, 50, 255}},  // opaque: replaced
        // On a transparent canvas a partly transparent pixel keeps its colour and alpha.
        {{0, 0, 0, 0}, {200, 100, 51, 128}, {200, 100, 51, 128}},
        // ad = 1: in float, a = 1 + ao − ao lands just below 1, so the alpha is cut to 254.
        {{255, 255, 255, 255}, {0, 0, 0, 128}, {127, 127, 127, 254}},
        // ad = 100/255, ao = 50/255: a·255 = 130.39; red 132.18, green 97.78, blue 157.22.
        {{90, 0, 255, 100}, {200, 255, 0, 50}, {132, 97, 157, 130}},
    };
    for (const Case& c : cases) {
        Image canvas = test::make_solid_image(1, 1, PixelType::Rgba8, c.dst);
        blend_over(canvas, test::make_solid_image(1, 1, PixelType::Rgba8, c.src), 0, 0);
        EXPECT_EQ(pixel(canvas, 0, 0), c.want) << c.src[3] << " over " << c.dst[3];
    }
}

TEST(BlendOver, PlacesTheOverlayAndDropsWhatFallsOutside) {
    Image canvas = test::make_solid_image(5, 4, PixelType::Rgba8, {0, 0, 0, 255});
    Image overlay = test::make_solid_image(3, 3, PixelType::Rgba8, {255, 0, 0, 255});
    blend_over(canvas, overlay, 3, 2);
    for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < 5; ++x) {
            const double red = x >= 3 && y >= 2 ? 255 : 0;
            EXPECT_EQ(test::channel_at(canvas, x, y, 0), red) << x << "," << y;
        }
    }
    Image untouched = canvas.clone();
    blend_over(canvas, overlay, 5, 0);
    blend_over(canvas, overlay, 0, 1ull << 40);
    EXPECT_EQ(test::max_channel_difference(canvas, untouched), 0);
}

}  // namespace
}  // namespace pixmarl
