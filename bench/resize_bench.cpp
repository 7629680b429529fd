// Lanczos3 resampling of a photo-sized image to 1920 wide, on one thread and on the pool.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "pixmarl/resize.hpp"
#include "util/thread_pool.hpp"

namespace {

using pixmarl::Image;
using pixmarl::PixelType;

// Smooth gradients with fine detail, like a photograph's content.
Image photo_like(std::uint32_t width, std::uint32_t height, PixelType type) {
    Image image(width, height, type);
    const unsigned channels = pixmarl::channel_count(type);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = image.row(y);
        for (std::uint32_t x = 0; x < width; ++x) {
            for (unsigned c = 0; c < channels; ++c) {
                // Each of the two wave terms stays within ±60, so v lies between 7.5 and 247.5 and
                // the cast to a byte needs no clamping; at x = 0, y = 0 it is 127.5, stored as
                // 127. The factor c + 1 gives each channel its own gradient, the fourth one of
                // Rgba8 included.
                const double v = 127.5 + 60 * std::sin(x * 0.01 * (c + 1)) +
                                 60 * std::cos(y * 0.013) * std::sin((x + y) * 0.7);
                row[std::size_t{x} * channels + c] = static_cast<std::uint8_t>(v);
            }
        }
    }
    return image;
}

void resize_to_1920(benchmark::State& state, PixelType type) {
    const std::size_t threads = static_cast<std::size_t>(state.range(0));
    const std::size_t previous = pixmarl::util::parallel_threads();
    pixmarl::util::set_parallel_threads(threads == 0 ? previous : threads);
    const Image source = photo_like(4000, 3000, type);
    const pixmarl::ResizeSpec spec{pixmarl::ResizeMode::MaxSide, 1920};
    for (auto _ : state) {
        state.PauseTiming();
        // The resize is handed its input by move, so each pass needs a fresh copy, made while the
        // clock is paused.
        Image input = source.clone();
        state.ResumeTiming();
        Image out = pixmarl::resize_by_spec(std::move(input), spec);
        benchmark::DoNotOptimize(out.data());
    }
    // Puts the earlier count back: the run with argument 0 follows the one with 1 and would
    // otherwise read 1 as its thread count.
    pixmarl::util::set_parallel_threads(previous);
    // Counts source pixels, 12 million a pass, not those of the smaller result.
    state.SetItemsProcessed(state.iterations() * 4000 * 3000);
}

// Argument: threads (0 = the whole pool).
BENCHMARK_CAPTURE(resize_to_1920, rgb8, PixelType::Rgb8)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(resize_to_1920, rgba8, PixelType::Rgba8)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
