// stitch: 2 to 20 images joined top to bottom or left to right, each scaled down to the
// smallest width (or height) among them, drawn onto a transparent canvas with source-over.
//
// Every source is decoded first (side by side on the worker pool), so that the first
// undecodable file fails the operation before anything is computed or written. Decoded sources
// are kept for drawing while they fit in kKeptSourceBytes; the others are decoded a second time
// when their turn comes, so that many large sources do not all sit in memory next to the canvas.
// Each source is drawn from one version of its file, proven after it was read
// (io::read_proven): a source read again must hold the bytes it held at first
// (io::ReadRecord::Version), and a source that changed in between makes the whole stitch start
// over from the files as they are then.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "format/image_limits.hpp"
#include "ops/pieces.hpp"
#include "pixmarl/files_ahead.hpp"
#include "pixmarl/overlay.hpp"
#include "pixmarl/resize.hpp"
#include "pixmarl/split.hpp"
#include "pixmarl/text.hpp"
#include "pixmarl/work_bytes.hpp"
#include "util/file_reads.hpp"
#include "util/lookahead.hpp"

namespace pixmarl {
namespace {

constexpr std::size_t kMinImages = 2;
constexpr std::size_t kMaxImages = 20;
constexpr std::uint64_t kKeptSourceBytes = 256ull << 20;
// Starts over at most this often; a file that keeps changing then fails the stitch.
constexpr int kMaxAttempts = 3;

// One source as it was first read.
struct Source {
    std::optional<Image> pixels;      // absent when it has to be decoded again
    std::optional<OutFormat> format;  // as it probed, when that is an output format
    io::ReadRecord::Version version;  // what it held
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    TargetSize placed;  // its size on the canvas
};

// Thrown when a source read again holds other bytes than at first; of no error type, so that
// only the stitch itself takes it.
struct SourceChanged {
    std::size_t index;
};

// Decodes and probes one source under the thread's record of its reading. Decoded first, so
// that a source that cannot be opened fails with the decoder's message naming it.
Source read_source(const std::filesystem::path& path) {
    Source source;
    source.pixels = open_image(path);
    source.width = source.pixels->width();
    source.height = source.pixels->height();
    source.version = io::ReadRecord::version(path);
    try {
        source.format = parse_out_format(probe_image(path).format);
    } catch (const Error&) {
        // A source that cannot be probed only drops out of the choice of the format.
    }
    return source;
}

// PNG unless every source that probes as an output format probes as the same one of PNG,
// BMP, TIFF or GIF.
OutFormat stitched_format(const std::vector<Source>& sources) {
    std::optional<OutFormat> found;
    bool mixed = false;
    for (const Source& source : sources) {
        if (!source.format) continue;
        if (found && *found != *source.format) mixed = true;
        found = source.format;
    }
    if (!found || mixed || *found == OutFormat::Jpg || *found == OutFormat::WebP) {
        return OutFormat::Png;
    }
    return *found;
}

OutputFile stitch_once(const std::vector<std::filesystem::path>& paths,
                       const std::filesystem::path& out_dir, bool horizontal,
                       std::optional<std::uint8_t> quality) {
    std::vector<Source> sources(paths.size());
    std::uint64_t kept = 0;
    {
        // Later sources are decoded ahead on the worker pool; the first that cannot be decoded,
        // in input order, still fails the operation. The sources kept for drawing count against
        // the same budget.
        std::vector<std::optional<Source>> ahead_sources(paths.size());
        util::LookAhead ahead(
            paths.size(), files_ahead_budget(),
            [&](std::size_t i) {
                const SourceShape shape = source_shape(paths[i]);
                return add_bytes(reading_bytes(shape), stitch_source_work_bytes(shape));
            },
            [&](std::size_t i) {
                ahead_sources[i] = read_source(paths[i]);
                return std::uint64_t{ahead_sources[i]->pixels->byte_size()};
            });
        for (std::size_t i = 0; i < paths.size(); ++i) {
            if (ahead.take(i)) {
                sources[i] = std::move(*ahead_sources[i]);
            } else {
                try {
                    ahead.turn(
                        i, [&] { sources[i] = read_source(paths[i]); },
                        [&](std::size_t j) { ahead_sources[j].reset(); });
                } catch (const std::bad_alloc&) {
                    throw out_of_memory_error(path_text(paths[i]));
                }
            }
            ahead_sources[i].reset();
            Source& s = sources[i];
            if (kept + s.pixels->byte_size() <= kKeptSourceBytes) {
                kept += s.pixels->byte_size();
            } else {
                s.pixels.reset();
            }
            ahead.hold(kept);
            ahead.done(i);
        }
    }

    // The common side is the smallest, so no source is ever enlarged.
    std::uint32_t common = std::numeric_limits<std::uint32_t>::max();
    for (const Source& s : sources) common = std::min(common, horizontal ? s.height : s.width);
    const ResizeSpec fit{horizontal ? ResizeMode::FitHeight : ResizeMode::FitWidth, common};
    std::uint64_t length = 0;
    for (Source& s : sources) {
        s.placed = target_size(fit, s.width, s.height).value_or(TargetSize{s.width, s.height});
        length += horizontal ? s.placed.width : s.placed.height;
    }
    if (length > std::numeric_limits<std::uint32_t>::max()) {
        throw Error(std::string(horizontal ? "拼接结果过宽（" : "拼接结果过高（") +
                    std::to_string(length) + "px），请分批拼接");
    }
    const auto along = static_cast<std::uint32_t>(length);
    Image canvas = horizontal ? new_created_image(along, common, PixelType::Rgba8)
                              : new_created_image(common, along, PixelType::Rgba8);
    std::memset(canvas.data(), 0, canvas.byte_size());

    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        Source& s = sources[i];
        Image image;
        if (s.pixels) {
            image = std::move(*s.pixels);
            s.pixels.reset();
        } else {
            try {
                io::read_proven([&] {
                    image = open_image(paths[i]);
                    if (!(io::ReadRecord::version(paths[i]) == s.version)) throw SourceChanged{i};
                });
            } catch (const std::bad_alloc&) {
                throw out_of_memory_error(path_text(paths[i]));
            }
        }
        if (image.width() != s.placed.width || image.height() != s.placed.height) {
            image = resample_lanczos3(image, s.placed.width, s.placed.height);
        }
        const Image rgba = to_pixel_type(std::move(image), PixelType::Rgba8);
        blend_over(canvas, rgba, horizontal ? offset : 0, horizontal ? 0 : offset);
        offset += horizontal ? s.placed.width : s.placed.height;
    }

    const OutFormat format = stitched_format(sources);
    return ops::save_piece(canvas, out_dir, "拼接长图", format,
                           ops::piece_quality(format, quality));
}

}  // namespace

OutputFile stitch_images(const std::vector<std::filesystem::path>& paths,
                         const std::filesystem::path& out_dir, bool horizontal,
                         std::optional<std::uint8_t> quality) {
    if (paths.size() < kMinImages || paths.size() > kMaxImages) {
        throw Error("拼接需要 2~20 张图片，收到 " + std::to_string(paths.size()) + " 张");
    }
    for (int attempt = 1;; ++attempt) {
        try {
            return stitch_once(paths, out_dir, horizontal, quality);
        } catch (const SourceChanged& changed) {
            if (attempt == kMaxAttempts) {
                throw Error("图片在拼接过程中被修改: " + path_text(paths[changed.index]));
            }
        }
    }
}

}  // namespace pixmarl
