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
    // Noise, so that a PNG of it is as large as a photo's and has many chunks to walk.
    std::uint64_t state = 0x9e3779b97f4a7c15u;
    for (std::size_t i = 0; i < image.byte_size(); ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        image.data()[i] = static_cast<std::uint8_t>(state >> 32);
    }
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

// The whole walk: a JPEG's EXIF comes first, a PNG without eXIf is walked chunk by chunk to
// IEND. Against that, reading the size from the header alone, as probing did before.
void read_orientation(benchmark::State& state, pixmarl::OutFormat format) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("orientation-bench-" + std::to_string(getpid()) + "." +
                                        std::string(pixmarl::out_format_extension(format)));
    pixmarl::save_image(photo(PixelType::Rgb8), path, format, 85);
    for (auto _ : state) {
        pixmarl::io::InputFile in = pixmarl::io::InputFile::open(path);
        benchmark::DoNotOptimize(pixmarl::read_orientation(in));
    }
    state.counters["file_mib"] = double(std::filesystem::file_size(path)) / (1 << 20);
    std::filesystem::remove(path);
}
BENCHMARK_CAPTURE(read_orientation, jpeg, pixmarl::OutFormat::Jpg)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(read_orientation, png, pixmarl::OutFormat::Png)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
