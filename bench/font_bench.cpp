// The once-per-process font lookup (scanning every font folder of the system, then loading the
// chosen face) and the rendering of one watermark line.
#include <benchmark/benchmark.h>

#include "font/system_font.hpp"

namespace {

using namespace pixmarl;

void scan_system_fonts(benchmark::State& state) {
    std::size_t faces = 0;
    for (auto _ : state) {
        font::FontDatabase database;
        database.load_folders(font::system_font_folders());
        faces = database.size();
    }
    // The count is overwritten on each pass, not summed, so the counter shows the faces of the
    // last scan.
    state.counters["faces"] = static_cast<double>(faces);
}

void find_system_font(benchmark::State& state) {
    for (auto _ : state) {
        // Called directly with the folder list, so each pass pays for the lookup;
        // render_watermark_line takes its font from system_font() before its loop, which keeps
        // that cost out of its timing.
        auto font = font::find_font(font::system_font_folders());
        benchmark::DoNotOptimize(font.get());
    }
}

void render_watermark_line(benchmark::State& state) {
    const auto& font = font::system_font();
    if (!font) {
        state.SkipWithError("no system font");
        // SkipWithError marks the run as failed but does not leave the function; without this
        // return the empty font would be dereferenced below.
        return;
    }
    for (auto _ : state) {
        TextMask mask = font::render_text_mask(*font, "Pixmarl 水印 © 2024", 120.0f);
        benchmark::DoNotOptimize(mask.data.data());
    }
}

BENCHMARK(scan_system_fonts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(find_system_font)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(render_watermark_line)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
