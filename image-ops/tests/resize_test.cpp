/*
 * Checks the size calculation of target_size, the behaviour of resize_by_spec around it, and the
 * pixels that resample_lanczos3 produces. The pixel tests compare a result with something known by
 * other means: a constant colour, the mid-grey of a checkerboard, a slow double precision resample
 * written out here, or the same resize done through the float path, without AVX2 or with another
 * number of threads. The last two change settings that outlive a call and put them back
 * afterwards.
 */
#include "pixmarl/resize.hpp"

#include <cmath>
#include <cstring>
#include <numbers>
#include <tuple>
#include <vector>

#include "resample/fixed_avx2.hpp"
#include "test_support.hpp"
#include "util/thread_pool.hpp"

namespace pixmarl {
namespace {

constexpr PixelType kAllTypes[] = {
    PixelType::L8,   PixelType::La8,   PixelType::Rgb8,   PixelType::Rgba8,  PixelType::L16,
    PixelType::La16, PixelType::Rgb16, PixelType::Rgba16, PixelType::Rgb32F, PixelType::Rgba32F,
};

double type_max(PixelType type) {
    if (is_float(type)) return 1.0;
    return channel_bytes(type) == 1 ? 255.0 : 65535.0;
}

TEST(TargetSize, Table) {
    using M = ResizeMode;
    struct Case {
        ResizeSpec spec;
        std::uint32_t w, h;
        std::optional<TargetSize> want;
    };
    // The Max modes only shrink and give no target when the side already fits. The Fit modes also
    // enlarge and give none when the side is equal, while Force gives a target even for the same
    // size. The other side is rounded and raised to at least 1: 301 x 200 at height 100 gives
    // 150.5 and so 151, and 3000 x 1 at width 1000 gives 0.33 and so 1. A width of 4000000000000
    // is capped at 4294967295.
    const Case cases[] = {
        {{M::MaxSide, 1920}, 4000, 3000, TargetSize{1920, 1440}},
        {{M::MaxSide, 1920}, 3000, 4000, TargetSize{1440, 1920}},
        {{M::MaxSide, 1920}, 1920, 1080, std::nullopt},
        {{M::MaxSide, 1920}, 800, 600, std::nullopt},
        {{M::MaxSide, 0}, 640, 480, TargetSize{1, 1}},
        {{M::MaxWidth, 1000}, 999, 500, std::nullopt},
        {{M::MaxWidth, 1000}, 1000, 500, std::nullopt},
        {{M::MaxWidth, 1000}, 3000, 1, TargetSize{1000, 1}},
        {{M::MaxWidth, 0}, 100, 50, TargetSize{0, 1}},
        {{M::MaxHeight, 100}, 301, 200, TargetSize{151, 100}},
        {{M::MaxHeight, 100}, 301, 100, std::nullopt},
        {{M::Force, 0, 0}, 10, 10, TargetSize{1, 1}},
        {{M::Force, 800, 600}, 800, 600, TargetSize{800, 600}},
        {{M::Force, 7, 0}, 800, 600, TargetSize{7, 1}},
        {{M::FitWidth, 200}, 100, 50, TargetSize{200, 100}},
        {{M::FitWidth, 100}, 100, 50, std::nullopt},
        {{M::FitWidth, 3}, 2, 1, TargetSize{3, 2}},  // 1.5 rounds away from zero
        {{M::FitHeight, 50}, 12345, 50, std::nullopt},
        {{M::FitHeight, 100}, 200, 200, TargetSize{100, 100}},
        {{M::FitHeight, 4000000000u}, 1000, 1, TargetSize{4294967295u, 4000000000u}},
        // A zero side means nothing can be resized.
        {{M::Force, 10, 10}, 0, 10, std::nullopt},
        {{M::MaxSide, 10}, 10, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(target_size(c.spec, c.w, c.h), c.want)
            << int(c.spec.mode) << " " << c.spec.value << " on " << c.w << "x" << c.h;
    }
}

TEST(ResizeBySpec, NoChangeKeepsTheImage) {
    Image image = test::make_test_image(40, 30, PixelType::Rgb8);
    Image copy = image.clone();
    Image out = resize_by_spec(std::move(image), {ResizeMode::MaxSide, 100});
    EXPECT_EQ(test::max_channel_difference(out, copy), 0);
}

TEST(ResizeBySpec, ForceToTheSameSizeIsTheIdentity) {
    for (PixelType type : kAllTypes) {
        Image image = test::make_test_image(33, 17, type);
        // Force yields a target here although the size is the same, so the result must still hold
        // every sample unchanged, float ones included.
        Image out = resize_by_spec(image.clone(), {ResizeMode::Force, 33, 17});
        EXPECT_EQ(test::max_channel_difference(out, image), 0) << pixel_type_name(type);
    }
}

TEST(ResizeBySpec, ZeroWidthTargetGivesAnEmptyImage) {
    Image out =
        resize_by_spec(test::make_test_image(100, 50, PixelType::Rgb8), {ResizeMode::MaxWidth, 0});
    // MaxWidth 0 leaves the width at 0 and raises just the height to 1, so an image without pixels
    // is a valid result and not an error.
    EXPECT_EQ(out.width(), 0u);
    EXPECT_EQ(out.height(), 1u);
}

TEST(ResizeBySpec, HugeTargetFailsWithAnError) {
    Image image = test::make_test_image(8, 8, PixelType::Rgb8);
    EXPECT_EQ(test::error_message([&] {
                  resize_by_spec(image.clone(), {ResizeMode::Force, 100000, 100000});
              }),
              "图片尺寸过大: 100000x100000");
    // 8 x 8 keeps its shape, so the width becomes 4000000000 too and the message shows both sides.
    EXPECT_EQ(test::error_message([&] {
                  resize_by_spec(image.clone(), {ResizeMode::FitHeight, 4000000000u});
              }),
              "图片尺寸过大: 4000000000x4000000000");
}

// Sizes that exercise every path: both passes in either order, one axis only, shrinking
// strongly enough for the float path of 8-bit images, enlarging.
const std::pair<std::uint32_t, std::uint32_t> kTargets[] = {
    {17, 13}, {90, 41}, {37, 200}, {300, 29}, {37, 41}, {61, 7}, {5, 3}, {1, 1},
};

TEST(Lanczos3, ConstantImagesStayConstant) {
    for (PixelType type : kAllTypes) {
        std::vector<double> value;
        // The channels get different values, 0.2, 0.45, 0.7 and 0.95 of full scale, so a mix-up
        // between channels would show.
        for (unsigned c = 0; c < channel_count(type); ++c)
            value.push_back(type_max(type) * (0.2 + 0.25 * c));
        // Integer types need whole levels, since their result is compared with a tolerance of 0.
        // For 8 bits, 0.45 x 255 = 114.75 becomes 115.
        if (!is_float(type)) {
            for (double& v : value) v = std::round(v);
        }
        Image image = test::make_solid_image(61, 41, type, value);
        for (auto [w, h] : kTargets) {
            Image out = resample_lanczos3(image, w, h);
            ASSERT_EQ(out.type(), type);
            ASSERT_EQ(out.width(), w);
            ASSERT_EQ(out.height(), h);
            Image want = test::make_solid_image(w, h, type, value);
            EXPECT_LE(test::max_channel_difference(out, want), is_float(type) ? 1e-5 : 0)
                << pixel_type_name(type) << " to " << w << "x" << h;
        }
    }
}

// A one-pixel checkerboard shrunk by a factor that is no integer: only a filter that weighs
// every source pixel averages it to mid-grey everywhere.
TEST(Lanczos3, ShrinkingAFineCheckerboardGivesMidGrey) {
    for (PixelType type : {PixelType::L8, PixelType::Rgba8, PixelType::L16, PixelType::Rgb32F}) {
        const double max = type_max(type);
        Image board(240, 180, type);
        for (std::uint32_t y = 0; y < board.height(); ++y) {
            for (std::uint32_t x = 0; x < board.width(); ++x) {
                const double v = (x + y) % 2 ? max : 0;
                // A one-pixel image turns the value into the bytes of the pixel type, so the copy
                // below works for 8-bit, 16-bit and float alike.
                Image pixel =
                    test::make_solid_image(1, 1, type, std::vector<double>(channel_count(type), v));
                std::memcpy(board.row(y) + std::size_t{x} * pixel_bytes(type), pixel.data(),
                            pixel_bytes(type));
            }
        }
        for (auto [w, h] : {std::pair{97u, 71u}, std::pair{43u, 31u}, std::pair{19u, 23u}}) {
            Image out = resample_lanczos3(board, w, h);
            for (std::uint32_t y = 0; y < h; ++y) {
                for (std::uint32_t x = 0; x < w; ++x) {
                    // Channel 0 stands for the rest, as a board pixel has the same value in each
                    // of its channels. The allowed 0.025 is about 6 levels of 255.
                    const double v = test::channel_at(out, x, y, 0) / max;
                    ASSERT_NEAR(v, 0.5, 0.025)
                        << pixel_type_name(type) << " " << w << "x" << h << " at " << x << "," << y;
                }
            }
        }
    }
}

// A direct, slow Lanczos3 in double precision: each output sample is the normalised weighted
// sum over every source sample within the (widened) window.
std::vector<double> reference_weights(std::uint32_t in, std::uint32_t out, std::uint32_t i) {
    // scale is the number of source samples per output sample. For 61 to 17 it is 3.59: the centre
    // of output 0 lies at 1.79, and the window reaches 3 x 3.59 = 10.8 samples to either side.
    const double scale = double(in) / out;
    // Shrinking stretches the filter so that no source sample falls between windows; when
    // enlarging, it keeps its natural reach of 3 samples.
    const double widen = std::max(1.0, scale);
    const double centre = (i + 0.5) * scale;
    std::vector<double> w(in);
    double sum = 0;
    for (std::uint32_t j = 0; j < in; ++j) {
        const double x = std::abs(j + 0.5 - centre) / widen;
        double v = 0;
        // The formula below would divide 0 by 0 here; its limit is 1.
        if (x == 0) {
            v = 1;
        } else if (x < 3) {
            const double px = std::numbers::pi * x;
            v = 3 * std::sin(px) * std::sin(px / 3) / (px * px);
        }
        w[j] = v;
        sum += v;
    }
    // At the borders, part of the window lies outside the image. Dividing by the sum makes the
    // weights add up to 1 again, so flat areas keep their brightness.
    for (double& v : w) v /= sum;
    return w;
}

Image reference_resample(const Image& src, std::uint32_t w, std::uint32_t h) {
    const PixelType type = src.type();
    const unsigned channels = channel_count(type);
    const double max = type_max(type);
    const std::uint32_t W = src.width(), H = src.height();
    // Vertical, then horizontal, both unclamped; clamp and round once at the end.
    std::vector<double> mid(std::size_t{W} * h * channels);
    // After this pass mid has the target's height but still the source's width, which is why its
    // rows are W pixels long.
    for (std::uint32_t y = 0; y < h; ++y) {
        const auto wy = reference_weights(H, h, y);
        for (std::uint32_t x = 0; x < W; ++x) {
            for (unsigned c = 0; c < channels; ++c) {
                double s = 0;
                for (std::uint32_t j = 0; j < H; ++j) s += wy[j] * test::channel_at(src, x, j, c);
                mid[(std::size_t{y} * W + x) * channels + c] = s;
            }
        }
    }
    Image out(w, h, type);
    for (std::uint32_t x = 0; x < w; ++x) {
        const auto wx = reference_weights(W, w, x);
        for (std::uint32_t y = 0; y < h; ++y) {
            std::vector<double> pixel(channels);
            for (unsigned c = 0; c < channels; ++c) {
                double s = 0;
                for (std::uint32_t j = 0; j < W; ++j) {
                    s += wx[j] * mid[(std::size_t{y} * W + j) * channels + c];
                }
                // The filter has negative lobes, so sums near hard edges can fall below 0 or rise
                // above the maximum. Clamping after the first pass as well would lose that excess
                // and change the result. Float samples are held to 0..1 too, but not rounded.
                s = std::clamp(s, 0.0, max);
                pixel[c] = is_float(type) ? s : std::round(s);
            }
            Image one = test::make_solid_image(1, 1, type, pixel);
            std::memcpy(out.row(y) + std::size_t{x} * pixel_bytes(type), one.data(),
                        pixel_bytes(type));
        }
    }
    return out;
}

TEST(Lanczos3, MatchesADirectDoublePrecisionResample) {
    for (PixelType type : kAllTypes) {
        Image image = test::make_test_image(61, 41, type);
        for (auto [w, h] : kTargets) {
            Image out = resample_lanczos3(image, w, h);
            Image want = reference_resample(image, w, h);
            // 8-bit: the fixed-point path is within one level; 16-bit and float: float sums.
            const double tolerance = is_float(type) ? 2e-5 : channel_bytes(type) == 1 ? 1 : 2;
            EXPECT_LE(test::max_channel_difference(out, want), tolerance)
                << pixel_type_name(type) << " to " << w << "x" << h;
        }
    }
}

// The 8-bit fast path against the float path on the same pixels.
TEST(Lanczos3, EightBitPathIsWithinOneLevelOfTheFloatPath) {
    // Grey is widened to RGB float, as the type list above has no one-channel float type, and is
    // converted back to L8 for the comparison.
    const std::pair<PixelType, PixelType> pairs[] = {
        {PixelType::Rgb8, PixelType::Rgb32F},
        {PixelType::Rgba8, PixelType::Rgba32F},
        {PixelType::L8, PixelType::Rgb32F},
    };
    for (auto [type, wide] : pairs) {
        Image image = test::make_test_image(401, 301, type);
        // Hard edges too: a block of white on black in the middle.
        for (std::uint32_t y = 100; y < 200; ++y) {
            std::memset(image.row(y) + 150 * pixel_bytes(type), 255, 100 * pixel_bytes(type));
        }
        for (auto [w, h] : {std::pair{192u, 144u}, std::pair{800u, 333u}, std::pair{131u, 299u},
                            std::pair{401u, 97u}}) {
            Image fast = resample_lanczos3(image, w, h);
            // The reference is resampled in float and returns to 8 bits in the last conversion, so
            // no 8-bit rounding happens between its two passes.
            Image exact =
                convert_pixels(resample_lanczos3(convert_pixels(image, wide), w, h), type);
            EXPECT_LE(test::max_channel_difference(fast, exact), 1)
                << pixel_type_name(type) << " to " << w << "x" << h;
        }
    }
}

// The hand-written AVX2 loops of the 8-bit path give exactly the portable loops' results, in
// each pass order and for rows shorter than one vector.
TEST(Lanczos3, VectorLoopsMatchThePortableOnes) {
    if (!resample::fixed_avx2_enabled()) GTEST_SKIP() << "no AVX2 on this CPU";
    for (PixelType type : {PixelType::L8, PixelType::La8, PixelType::Rgb8, PixelType::Rgba8}) {
        Image image = test::make_test_image(401, 301, type);
        // The white block gives sharp edges, where sums can overshoot and both versions have to
        // clamp alike.
        for (std::uint32_t y = 100; y < 200; ++y) {
            std::memset(image.row(y) + 150 * pixel_bytes(type), 255, 100 * pixel_bytes(type));
        }
        // A grey row of 13 pixels is 13 bytes, less than the 32 of an AVX2 vector.
        Image small = test::make_test_image(13, 9, type);
        const std::tuple<const Image*, std::uint32_t, std::uint32_t> cases[] = {
            {&image, 192, 144}, {&image, 401, 97}, {&image, 131, 301}, {&image, 90, 290},
            {&image, 800, 333}, {&image, 97, 650}, {&small, 7, 5},     {&small, 29, 17},
        };
        for (auto [source, w, h] : cases) {
            Image fast = resample_lanczos3(*source, w, h);
            // The switch outlives the call, so it goes back on at once. Otherwise the next fast
            // result would come from the portable loops too, and the comparison would prove
            // nothing.
            resample::set_fixed_avx2_enabled(false);
            Image portable = resample_lanczos3(*source, w, h);
            resample::set_fixed_avx2_enabled(true);
            EXPECT_EQ(test::max_channel_difference(fast, portable), 0)
                << pixel_type_name(type) << " " << source->width() << "x" << source->height()
                << " to " << w << "x" << h;
        }
    }
}

TEST(Lanczos3, ResultDoesNotDependOnTheNumberOfThreads) {
    Image image = test::make_test_image(517, 389, PixelType::Rgb8);
    // Kept so that the setting can be restored for tests that run later in the same process.
    const std::size_t threads = util::parallel_threads();
    util::set_parallel_threads(1);
    Image serial = resample_lanczos3(image, 250, 201);
    // Asks for at least 4 threads, so that the comparison is not one thread against one where the
    // default is 1.
    util::set_parallel_threads(std::max<std::size_t>(threads, 4));
    Image parallel = resample_lanczos3(image, 250, 201);
    util::set_parallel_threads(threads);
    EXPECT_EQ(test::max_channel_difference(serial, parallel), 0);
}

}  // namespace
}  // namespace pixmarl
