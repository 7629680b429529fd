// Text and logo watermarks on a 24-megapixel photo, next to decoding and encoding the same photo:
// the drawing step of the watermark operation should cost little beside the codecs.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>

#include "pixmarl/font.hpp"
#include "pixmarl/format.hpp"
#include "pixmarl/watermark.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pixmarl;

constexpr std::uint32_t kWidth = 6000, kHeight = 4000;

// Gradients, texture and a little noise: compresses about as a camera photo does.
Image photo(std::uint32_t width, std::uint32_t height) {
    Image image(width, height, PixelType::Rgb8);
    std::uint32_t noise = 12345;
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = image.row(y);
        for (std::uint32_t x = 0; x < width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const double texture = 25 * std::sin(x * 0.05) * std::sin(y * 0.031);
            const double grain = double(noise >> 28) - 8;
            row[3 * x + 0] = static_cast<std::uint8_t>(60 + 120.0 * x / width + texture + grain);
            row[3 * x + 1] = static_cast<std::uint8_t>(90 + 80.0 * y / height - texture + grain);
            row[3 * x + 2] = static_cast<std::uint8_t>(140 + texture * 0.5 + grain);
        }
    }
    return image;
}

// A logo with transparent corners, 2400 pixels wide: shrunk to a quarter of the photo's width.
Image logo_image() {
    Image logo(2400, 900, PixelType::Rgba8);
    for (std::uint32_t y = 0; y < 900; ++y) {
        std::uint8_t* row = logo.row(y);
        for (std::uint32_t x = 0; x < 2400; ++x) {
            const double dx = (x - 1200.0) / 1200, dy = (y - 450.0) / 450;
            const bool inside = dx * dx + dy * dy <= 1;
            row[4 * x + 0] = 220;
            row[4 * x + 1] = static_cast<std::uint8_t>(x / 10);
            row[4 * x + 2] = static_cast<std::uint8_t>(y / 4);
            row[4 * x + 3] = inside ? 255 : 0;
        }
    }
    return logo;
}

// The photo as a JPEG file and the logo as a PNG file in a fresh folder, made once.
struct Files {
    fs::path folder, jpeg, logo;
    Image decoded;

    Files() {
        std::string pattern = (fs::temp_directory_path() / "pixmarl-bench-XXXXXX").string();
        folder = mkdtemp(pattern.data());
        jpeg = folder / "photo.jpg";
        logo = folder / "logo.png";
        save_image(photo(kWidth, kHeight), jpeg, OutFormat::Jpg, 92);
        save_image(logo_image(), logo, OutFormat::Png, std::nullopt);
        decoded = open_image(jpeg);
        // The font lookup happens once per process; keep it out of the timings.
        render_text_mask("warm-up", 20);
    }
    ~Files() { fs::remove_all(folder); }
};

Files& files() {
    static Files instance;
    return instance;
}

const TextWatermark kText{"Pixmarl 水印 © 2024", "#ffffff", std::nullopt, 0.8f, 40,
                          WatermarkPos::BR};

void finish(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * std::int64_t{kWidth} * kHeight);
}

void open_jpeg(benchmark::State& state) {
    for (auto _ : state) {
        Image image = open_image(files().jpeg);
        benchmark::DoNotOptimize(image.data());
    }
    finish(state);
}

void save_jpeg(benchmark::State& state) {
    const fs::path out = files().folder / "saved.jpg";
    for (auto _ : state) {
        save_image(files().decoded, out, OutFormat::Jpg, 92);
        state.PauseTiming();
        fs::remove(out);
        state.ResumeTiming();
    }
    finish(state);
}

// The whole drawing step as watermark_op runs it: RGB to RGBA, the text, the blend.
void text_watermark(benchmark::State& state) {
    for (auto _ : state) {
        Image out = apply_text_watermark(files().decoded, kText);
        benchmark::DoNotOptimize(out.data());
    }
    finish(state);
}

// The same with the logo: decoding the logo file, Lanczos3 to 1500 × 563, opacity, blend.
void logo_watermark(benchmark::State& state) {
    const LogoWatermark style{files().logo, 0.25f, 0.7f, 40, WatermarkPos::TL};
    for (auto _ : state) {
        Image out = apply_logo_watermark(files().decoded, style);
        benchmark::DoNotOptimize(out.data());
    }
    finish(state);
}

// The text alone on a photo that is already 8-bit RGBA (taken over, not copied).
void text_on_rgba(benchmark::State& state) {
    const Image rgba = convert_pixels(files().decoded, PixelType::Rgba8);
    for (auto _ : state) {
        state.PauseTiming();
        Image input = rgba.clone();
        state.ResumeTiming();
        Image out = apply_text_watermark(std::move(input), kText);
        benchmark::DoNotOptimize(out.data());
    }
    finish(state);
}

// The whole operation: open the JPEG, draw the text, save a JPEG under a free name.
void watermark_op_jpeg(benchmark::State& state) {
    const fs::path out = files().folder / "out";
    fs::create_directories(out);
    for (auto _ : state) {
        const OutputFile file = watermark_op(files().jpeg, out, kText, std::nullopt, std::nullopt);
        state.PauseTiming();
        fs::remove(file.path);
        state.ResumeTiming();
    }
    finish(state);
}

BENCHMARK(open_jpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(save_jpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(text_watermark)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(logo_watermark)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(text_on_rgba)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(watermark_op_jpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
