// Saving and opening a 12-megapixel photo-like image in each format, through the public
// save_image / open_image (file output and input included), and encoding it into memory as
// files made ahead are (encode_image).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pixmarl/format.hpp"

namespace {

using pixmarl::Image;
using pixmarl::OutFormat;
using pixmarl::PixelType;

// Registers a save, an encode and an open benchmark for each of six formats, all working from one
// generated picture. That picture and the temporary folder are built on first use and shared until
// the process exits. Each benchmark prepares what it needs before its timed loop, so they can run
// in any order or singly through a filter. Quality 85 is passed throughout, which keeps the three
// figures of a format comparable.
constexpr std::uint32_t kWidth = 4000;
constexpr std::uint32_t kHeight = 3000;

// Smooth light and colour gradients, some mid-frequency texture and per-pixel sensor noise:
// flat synthetic images compress far better than photos and would flatter every codec.
Image photo_like() {
    Image image(kWidth, kHeight, PixelType::Rgb8);
    std::uint32_t noise = 12345;
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        std::uint8_t* px = image.row(y);
        const double fy = double(y) / kHeight;
        for (std::uint32_t x = 0; x < kWidth; ++x, px += 3) {
            const double fx = double(x) / kWidth;
            const double light = 0.55 + 0.35 * std::sin(2.1 * fx + 1.3 * fy) * std::cos(1.7 * fy);
            const double texture = 0.06 * std::sin(x * 0.05 + 3 * std::sin(y * 0.013)) +
                                   0.04 * std::sin(y * 0.11 + x * 0.021);
            const double tint[3] = {0.9 + 0.2 * fx, 0.8 + 0.15 * std::sin(4 * fy), 0.7 + 0.3 * fy};
            for (int c = 0; c < 3; ++c) {
                // A linear congruential step for each channel, wrapping at 32 bits. The low bits
                // of such a generator repeat quickly, so grain is taken from the top eight: 0
                // gives -0.04 and 255 gives +0.04. The fixed start value makes the picture the
                // same in every run.
                noise = noise * 1664525u + 1013904223u;
                const double grain = (double(noise >> 24) - 127.5) / 127.5 * 0.04;
                // Light 0.55 with tint 1 and no texture or grain gives 126.5, stored as 126.
                // Bright spots can pass 255, hence the clamp before the cast.
                const double v = (light * tint[c] + texture + grain) * 230;
                px[c] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
            }
        }
    }
    return image;
}

const Image& source() {
    static const Image image = photo_like();
    return image;
}

// The files written and read, in a folder of their own that goes away at exit.
struct BenchDir {
    BenchDir()
        : path(std::filesystem::temp_directory_path() /
               ("pixmarl-codec-bench-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path);
    }
    ~BenchDir() {
        // The error_code overload doesn't report a failed removal by throwing; an exception
        // leaving this destructor would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
};

const std::filesystem::path& bench_dir() {
    static const BenchDir dir;
    return dir.path;
}

std::filesystem::path sample_path(OutFormat format) {
    return bench_dir() / ("sample." + std::string(pixmarl::out_format_extension(format)));
}

void save(benchmark::State& state, OutFormat format) {
    const Image& image = source();
    // Named apart from sample_path's file, which has to outlive the removal below.
    const auto path = bench_dir() / ("saved." + std::string(pixmarl::out_format_extension(format)));
    for (auto _ : state) {
        pixmarl::save_image(image, path, format, 85);
        // Measuring and deleting the file stay off the clock, and each iteration starts with no
        // file at the path.
        state.PauseTiming();
        state.counters["MB"] = double(std::filesystem::file_size(path)) / 1e6;
        std::filesystem::remove(path);
        state.ResumeTiming();
    }
}

void encode(benchmark::State& state, OutFormat format) {
    const Image& image = source();
    for (auto _ : state) {
        std::vector<std::uint8_t> bytes = pixmarl::encode_image(image, format, 85);
        benchmark::DoNotOptimize(bytes.data());
    }
}

void open(benchmark::State& state, OutFormat format) {
    const auto path = sample_path(format);
    // The library may call this function several times while it settles on an iteration count; the
    // sample is written on the first call and reused afterwards.
    if (!std::filesystem::exists(path)) pixmarl::save_image(source(), path, format, 85);
    for (auto _ : state) {
        Image image = pixmarl::open_image(path);
        benchmark::DoNotOptimize(image.data());
    }
}

// Format serves as both enumerator and case name, so Jpg yields save/Jpg, encode/Jpg and open/Jpg.
// The last line has no semicolon because the use supplies it.
#define PIXMARL_CODEC_BENCH(Format)                                                      \
    BENCHMARK_CAPTURE(save, Format, OutFormat::Format)->Unit(benchmark::kMillisecond);   \
    BENCHMARK_CAPTURE(encode, Format, OutFormat::Format)->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(open, Format, OutFormat::Format)->Unit(benchmark::kMillisecond)

PIXMARL_CODEC_BENCH(Jpg);
PIXMARL_CODEC_BENCH(Png);
PIXMARL_CODEC_BENCH(WebP);
PIXMARL_CODEC_BENCH(Tiff);
PIXMARL_CODEC_BENCH(Gif);
PIXMARL_CODEC_BENCH(Bmp);

}  // namespace

BENCHMARK_MAIN();
