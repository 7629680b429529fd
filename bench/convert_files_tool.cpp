// Converts the given files one after another in this process, as a convert job does: each is
// limited to a longest side of 1920 and written as a JPEG of quality 85 into the output folder.
// Used by bench/compare-convert.sh to time our convert next to other tools.
// Usage: convert_files_tool OUT_DIR FILE...
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "pixmarl/transforms.hpp"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUT_DIR FILE...\n", argv[0]);
        return 2;
    }
    const std::filesystem::path out_dir = argv[1];
    pixmarl::ConvertParams params;
    params.format = pixmarl::OutFormat::Jpg;
    params.quality = 85;
    params.resize = pixmarl::ResizeSpec{pixmarl::ResizeMode::MaxSide, 1920, 0};

    const auto start = std::chrono::steady_clock::now();
    int failed = 0;
    for (int i = 2; i < argc; ++i) {
        try {
            pixmarl::convert_op(argv[i], out_dir, params);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", argv[i], e.what());
            ++failed;
        }
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::fprintf(stderr, "converted %d of %d files in %.3f s\n", argc - 2 - failed, argc - 2,
                 took.count());
    return failed == 0 ? 0 : 1;
}
