// Turning a 12-megapixel photo upright as open_image does for an EXIF orientation, against a
// plain copy of the same bytes (the least any turn must cost), and finding the orientation in a
// JPEG file.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstring>
#include <filesystem>

#include "format/orientation.hpp"
#include "pixmarl/format.hpp"

namespace {

using pixmarl::Image;
using pixmarl::PixelType;

Image photo(PixelType type) {
    Image image(4000, 3000, type);
    for (std::size_t i = 0; i < image.byte_size(); ++i)
        image.data()[i] = static_cast<std::uint8_t>(i * 7);
    return image;
}

void copy(benchmark::State& state) {
    const Image source = photo(PixelType::Rgb8);
    for (auto _ : state) benchmark::DoNotOptimize(source.clone());
    state.SetBytesProcessed(state.iterations() * source.byte_size());
}
BENCHMARK(copy)->Unit(benchmark::kMillisecond);

void orient(benchmark::State& state) {
    const Image source = photo(static_cast<PixelType>(state.range(1)));
    const auto orientation = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Image input = source.clone();
        state.ResumeTiming();
        benchmark::DoNotOptimize(pixmarl::apply_orientation(std::move(input), orientation));
    }
    state.SetBytesProcessed(state.iterations() * source.byte_size());
}
BENCHMARK(orient)
    ->ArgsProduct({{2, 3, 4, 6, 8}, {static_cast<int>(PixelType::Rgb8)}})
    ->Args({6, static_cast<int>(PixelType::Rgba8)})
    ->Args({6, static_cast<int>(PixelType::Rgb16)})
    ->Unit(benchmark::kMillisecond);

void read_jpeg_orientation(benchmark::State& state) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("orientation-bench-" + std::to_string(getpid()) + ".jpg");
    pixmarl::save_image(photo(PixelType::Rgb8), path, pixmarl::OutFormat::Jpg, 85);
    for (auto _ : state) {
        pixmarl::io::InputFile in = pixmarl::io::InputFile::open(path);
        benchmark::DoNotOptimize(pixmarl::read_orientation(in));
    }
    std::filesystem::remove(path);
}
BENCHMARK(read_jpeg_orientation)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
