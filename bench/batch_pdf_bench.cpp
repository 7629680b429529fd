// Whole operations on many photographs: a batch of 50 twelve-megapixel JPEGs shrunk to 1920
// pixels and watermarked into a zip archive, and a 50-page PDF of the same JPEGs next to simply
// reading the files (the PDF embeds JPEGs unchanged, so it should cost little more).
// Inputs are generated once and cached in $PIXMARL_BENCH_DATA (default build/bench-data).
// bench/batch-and-pdf.sh runs each case in its own process to measure peak memory too.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pixmarl/batch.hpp"
#include "pixmarl/format.hpp"
#include "pixmarl/pdf.hpp"

namespace {

namespace fs = std::filesystem;
using pixmarl::Image;
using pixmarl::PixelType;

// Times four cases over one set of generated JPEGs: making the set, reading it into memory,
// writing it as a PDF and passing it through batch_op. The last three call ensure_photos before
// their timed loop, so each can be run alone and generation stays out of its figure. A picture
// depends on its index alone, and a file already in the cache is used as it is. The PDF and batch
// cases write into an OutFolder that is created and removed within each iteration, so that work is
// part of their time.
constexpr int kPhotos = 50;
constexpr std::uint32_t kWidth = 4000, kHeight = 3000;

fs::path data_folder() {
    // An empty variable counts as unset. With /data the files go to /data/photos-12mp.
    const char* env = std::getenv("PIXMARL_BENCH_DATA");
    return fs::path(env != nullptr && *env != '\0' ? env : "build/bench-data") / "photos-12mp";
}

// Smooth gradients, edges and grain, different for every seed: JPEG sizes like a camera's.
Image photo_like(int seed) {
    Image image(kWidth, kHeight, PixelType::Rgb8);
    std::uint32_t noise = 2463534242u + static_cast<std::uint32_t>(seed) * 7919u;
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        std::uint8_t* row = image.row(y);
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            // A 32-bit xorshift step. The state must never be zero, since zero would stay zero;
            // the starting values for seeds 0 to 49 neither wrap nor reach it.
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            const double grain = static_cast<double>(noise & 31) - 16;
            const double sky = 120 + 80 * std::sin((x + seed * 37) * 0.0013) * std::cos(y * 0.0009);
            const double detail =
                30 * std::sin((x * 0.05 + y * 0.031) + seed) * std::cos(y * 0.017 - x * 0.004);
            // The picture is cut into blocks of 250 by 190 pixels, and every seventh along a row
            // is brightened. For seed 0 the top row lights x 0 to 249, then x 1750 to 1999.
            const bool edge = ((x / 250 + y / 190 + seed) % 7) == 0;
            for (unsigned c = 0; c < 3; ++c) {
                double v = sky + detail * (c + 1) / 2 + grain + (edge ? 60 : 0) - 20.0 * c;
                // Clamping must come before the cast, because converting an out-of-range double to
                // a byte is undefined. Sky 200, detail 30, grain 15 and an edge give channel 2 the
                // value 200 + 45 + 15 + 60 - 40 = 280, stored as 255.
                row[std::size_t{x} * 3 + c] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
            }
        }
    }
    return image;
}

std::vector<fs::path> photos() {
    std::vector<fs::path> paths;
    for (int i = 1; i <= kPhotos; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "photo-%02d.jpg", i);
        paths.push_back(data_folder() / name);
    }
    return paths;
}

std::vector<fs::path> ensure_photos() {
    std::vector<fs::path> paths = photos();
    fs::create_directories(data_folder());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // Only the name is checked, so after a change to photo_like, the picture size or the
        // quality the cached folder has to be deleted by hand.
        if (fs::exists(paths[i])) continue;
        // Written under another name and renamed when complete, so an interrupted run can't leave
        // half a JPEG that the check above would accept next time.
        const fs::path part = paths[i].string() + ".part";
        fs::remove(part);
        pixmarl::save_image(photo_like(static_cast<int>(i)), part, pixmarl::OutFormat::Jpg, 90);
        fs::rename(part, paths[i]);
    }
    return paths;
}

std::uint64_t total_bytes(const std::vector<fs::path>& paths) {
    std::uint64_t total = 0;
    for (const auto& path : paths) total += fs::file_size(path);
    return total;
}

// A fresh output folder for one run, removed afterwards.
struct OutFolder {
    // The name holds only the process id, so every OutFolder in a process has the same path. Two
    // alive at once would share it, and the first to go would delete the other's files.
    fs::path path = fs::temp_directory_path() / ("pixmarl-bench-" + std::to_string(::getpid()));
    OutFolder() { fs::create_directories(path); }
    ~OutFolder() { fs::remove_all(path); }
};

class SilentReporter final : public pixmarl::ProgressReporter {
  public:
    void report(std::uint64_t, std::uint64_t, std::string_view) override {}
    bool is_cancelled() override { return false; }
};

void generate_inputs(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(ensure_photos());
}

void read_files(benchmark::State& state) {
    const std::vector<fs::path> paths = ensure_photos();
    for (auto _ : state) {
        std::vector<std::vector<std::uint8_t>> all;
        for (const auto& path : paths) {
            // The buffer takes the file's full size, so a shorter read counts as an error. All
            // buffers are kept until the iteration ends, which puts the whole set in memory at
            // once.
            std::vector<std::uint8_t>& bytes = all.emplace_back(fs::file_size(path));
            std::FILE* file = std::fopen(path.c_str(), "rb");
            if (file == nullptr ||
                std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
                state.SkipWithError("cannot read the inputs");
            }
            if (file != nullptr) std::fclose(file);
        }
        benchmark::DoNotOptimize(all.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes(paths)));
}

void pdf_a4(benchmark::State& state) {
    const std::vector<fs::path> paths = ensure_photos();
    for (auto _ : state) {
        OutFolder out;
        pixmarl::OutputFile file = pixmarl::write_images_pdf(paths, out.path, false);
        state.counters["pdf_MB"] = static_cast<double>(file.bytes) / 1e6;
    }
    // Counts input bytes, as read_files does, so the two throughput figures compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes(paths)));
}

void batch_zip(benchmark::State& state) {
    const std::vector<fs::path> paths = ensure_photos();
    pixmarl::BatchParams params;
    params.max_side = 1920;
    params.watermark_text = "Pixmarl";
    SilentReporter reporter;
    for (auto _ : state) {
        OutFolder out;
        pixmarl::OutputFile file = pixmarl::batch_op(paths, out.path, params, reporter);
        state.counters["zip_MB"] = static_cast<double>(file.bytes) / 1e6;
    }
    state.SetItemsProcessed(state.iterations() * kPhotos);
}

// Runs once, as a second pass would find the files there and time little more than the existence
// checks.
BENCHMARK(generate_inputs)->Iterations(1)->Unit(benchmark::kSecond);
// Wall time is used because waiting for the disk doesn't show in CPU time.
BENCHMARK(read_files)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(pdf_a4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(batch_zip)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
