// Batch processing: every image is decoded, optionally shrunk and watermarked, and saved into a
// private staging folder in input order (later images are made ahead meanwhile); the staged
// files are then streamed into one zip archive in the output folder, and the staging folder is
// removed whatever happened.
#include "pixmarl/batch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "ops/zip_writer.hpp"
#include "output/unique_files.hpp"
#include "pixmarl/error.hpp"
#include "pixmarl/files_ahead.hpp"
#include "pixmarl/output_writer.hpp"
#include "pixmarl/resize.hpp"
#include "pixmarl/text.hpp"
#include "pixmarl/watermark.hpp"
#include "pixmarl/work_bytes.hpp"
#include "util/file_io.hpp"
#include "util/lookahead.hpp"

namespace pixmarl {
namespace {

constexpr std::size_t kMaxImages = 500;

// A descriptor closed with its owner.
struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// A folder of the batch's own inside the output folder. It is created fresh, so nothing in it
// belongs to anyone else, and on destruction exactly the files recorded here are removed,
// then the folder itself when it is empty. Its files are reached through the folder's
// descriptor (/proc/self/fd/{fd}/{name}), so that their paths are no longer than those of files
// written straight into the output folder: a batch works in every folder where a convert does,
// however deep.
class StagingFolder {
  public:
    explicit StagingFolder(const std::filesystem::path& out_dir) {
        io::create_folders(out_dir);
        out_dir_.fd = ::open(out_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (out_dir_.fd < 0) throw os_error(errno);
        const std::string base = ".vqx-batch-" + std::to_string(::getpid());
        const std::size_t limit = file_name_limit(out_dir);
        for (std::uint32_t n = 1;; ++n) {
            const std::string counter = n == 1 ? "" : "-" + std::to_string(n);
            const std::optional<std::string> name = fit_file_name(base, counter, limit);
            if (!name) throw Error("暂存目录名过长，无法创建: " + base + counter);
            if (::mkdirat(out_dir_.fd, name->c_str(), 0700) == 0) {
                name_ = *name;
                break;
            }
            if (errno != EEXIST || n == kMaxOutputNameTries) throw os_error(errno);
        }
        folder_.fd =
            ::openat(out_dir_.fd, name_.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder_.fd < 0) {
            const int error = errno;
            ::unlinkat(out_dir_.fd, name_.c_str(), AT_REMOVEDIR);
            throw os_error(error);
        }
        // Without /proc the folder is named from the output folder, as any other file.
        const std::filesystem::path alias = "/proc/self/fd/" + std::to_string(folder_.fd);
        struct stat st {};
        path_ = ::stat(alias.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? alias : out_dir / name_;
    }

    ~StagingFolder() {
        for (const auto& file : files_) ::unlink(file.c_str());
        ::unlinkat(out_dir_.fd, name_.c_str(), AT_REMOVEDIR);
    }

    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    void track(std::filesystem::path file) { files_.push_back(std::move(file)); }

  private:
    Descriptor out_dir_;
    Descriptor folder_;
    std::string name_;
    std::filesystem::path path_;
    std::vector<std::filesystem::path> files_;
};

// One file written into the staging folder; its name is also its entry name in the archive.
struct StagedEntry {
    std::string name;
    std::filesystem::path path;
};

std::optional<TextWatermark> batch_watermark(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string_view trimmed = trim_white_space(*text);
    if (trimmed.empty()) return std::nullopt;
    TextWatermark style;
    style.text = std::string(trimmed);
    style.color = "ffffff";
    style.font_size = std::nullopt;
    style.opacity = 0.65f;
    style.margin = 24;
    style.pos = WatermarkPos::BR;
    return style;
}

// Decodes, shrinks and watermarks one image and writes it into `out` (the staging folder,
// or memory when it is made ahead).
void make_staged_image(const std::filesystem::path& source, std::size_t index,
                       const BatchParams& params, const std::optional<TextWatermark>& watermark,
                       OutputWriter& out) {
    // Work made ahead ends at the stop points between the steps when a cancel makes it
    // useless; the image whose turn has come is always finished.
    Image image = open_image(source);
    util::stop_point();
    if (params.max_side) {
        image = resize_by_spec(std::move(image), ResizeSpec{ResizeMode::MaxSide, *params.max_side});
        util::stop_point();
    }
    // After the shrink, so the automatic text size and the margin fit the smaller image.
    if (watermark) image = apply_text_watermark(std::move(image), *watermark);

    // Probed even when the format is given: an unreadable header stops the batch either way.
    const ProbeInfo probe = probe_image(source);
    const OutFormat format = params.format ? *params.format : parse_out_format(probe.format);
    // The staged file's name is its entry's name in the archive: a plain name for every
    // extractor, made free among the others like any output name.
    const std::string stem =
        plain_entry_name(file_name_text(source).empty() ? "image-" + std::to_string(index + 1)
                                                        : file_stem_or_default(source));
    std::optional<std::uint8_t> quality;
    if (format == OutFormat::Jpg || format == OutFormat::WebP) quality = params.quality;
    out.write_image(image, stem, format, quality);
}

// Packs the staged files in order into an archive in the staging folder, then moves it into
// the output folder under the first free name.
std::filesystem::path write_archive(const std::vector<StagedEntry>& entries, StagingFolder& staging,
                                    const std::filesystem::path& out_dir) {
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    const DosTime time = dos_time_utc(now);
    const std::filesystem::path unplaced = staging.path() / ".archive.zip";
    staging.track(unplaced);
    ZipWriter writer(unplaced);
    for (const StagedEntry& entry : entries) writer.add_file(entry.name, entry.path, time);
    writer.finish();
    return output::move_to_unique_file(unplaced, out_dir,
                                       "Pixmarl批量处理-" + timestamp_string(now), "zip");
}

}  // namespace

OutputFile batch_op(const std::vector<std::filesystem::path>& paths,
                    const std::filesystem::path& out_dir, const BatchParams& params,
                    ProgressReporter& reporter) {
    const std::size_t n = paths.size();
    if (n == 0) throw Error("请至少选择 1 张图片");
    if (n > kMaxImages) throw Error("单次最多处理 500 张图片");

    std::filesystem::path archive;
    {
        StagingFolder staging(out_dir);
        const std::optional<TextWatermark> watermark = batch_watermark(params.watermark_text);
        // Images after the current one are made ahead; each is staged only at its turn, after
        // the cancel check, so what was made for images after a cancel is simply dropped. After
        // a cancel nothing more is begun ahead.
        FilesAhead ahead(
            paths,
            [&](std::size_t i, OutputWriter& out) {
                make_staged_image(paths[i], i, params, watermark, out);
            },
            [&](const SourceShape& source) {
                return batch_image_work_bytes(source, params, watermark);
            },
            [&reporter] { return reporter.cancel_asked(); });
        std::vector<StagedEntry> entries;
        TakenNames taken;
        for (std::size_t i = 0; i < n; ++i) {
            if (reporter.is_cancelled()) throw Error("已取消");
            reporter.report(i, n, "");
            FolderWriter staged(staging.path(), &taken);
            ahead.write(i, staged);
            const std::filesystem::path& path = staged.files().front().path;
            staging.track(path);
            entries.push_back(StagedEntry{file_name_text(path), path});
        }
        reporter.report(n, n, "");
        archive = write_archive(entries, staging, out_dir);
    }  // the staging folder goes here, on success and on every failure alike
    return make_output_file(archive, "共处理 " + std::to_string(n) + " 张");
}

}  // namespace pixmarl
