// split: full-width horizontal strips, by number of strips or by strip height.
#include <algorithm>
#include <string>

#include "ops/crop_image.hpp"
#include "ops/pieces.hpp"
#include "pixmarl/split.hpp"

namespace pixmarl {

namespace {

constexpr std::uint32_t kMaxStrips = 100;
constexpr std::uint32_t kMinStripHeight = 16;

}  // namespace

void split_image_into(const std::filesystem::path& path, bool by_count, std::uint32_t value,
                      std::optional<std::uint8_t> quality, OutputWriter& out) {
    Image image = open_image(path);
    const std::uint32_t height = image.height();
    std::uint32_t count;
    std::uint32_t strip;
    if (by_count) {
        // A count outside 2 to 100 is silently pulled into range, while too many strips by height
        // is an error.
        count = std::clamp<std::uint32_t>(value, 2, kMaxStrips);
        // Rounded up so that the strips cover the whole height: 1000 rows in 3 strips gives 334,
        // 334 and 332.
        strip = height / count + (height % count != 0);
    } else {
        // The minimum also keeps a value of 0 from reaching the division below.
        strip = std::max(value, kMinStripHeight);
        count = height / strip + (height % strip != 0);
        if (count > kMaxStrips) {
            throw Error("分割出 " + std::to_string(count) + " 片，超过 100 片上限");
        }
    }
    const OutFormat format = ops::probed_out_format(path);
    const std::optional<std::uint8_t> used = ops::piece_quality(format, quality);
    const std::string stem = file_stem_or_default(path);
    const Image rgba = to_pixel_type(std::move(image), PixelType::Rgba8);

    // Rounding up can use up the rows early: height 10 with count 6 gives strips of 2, so only 5
    // are written. The 64-bit product keeps this test from wrapping, and passing it proves that
    // the 32-bit `top` below fits.
    for (std::uint32_t i = 0; i < count && std::uint64_t{i} * strip < height; ++i) {
        const std::uint32_t top = i * strip;
        // The last strip takes just the rows that remain.
        const Image piece =
            ops::crop_image(rgba, 0, top, rgba.width(), std::min(strip, height - top));
        out.write_image(piece, OutputStem(stem, "-" + std::to_string(i + 1)), format, used);
    }
}

std::vector<OutputFile> split_image(const std::filesystem::path& path,
                                    const std::filesystem::path& out_dir, bool by_count,
                                    std::uint32_t value, std::optional<std::uint8_t> quality) {
    FolderWriter out(out_dir);
    split_image_into(path, by_count, value, quality, out);
    return out.take_files();
}

}  // namespace pixmarl
