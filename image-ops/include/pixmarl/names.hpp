// Output names and output-file records: every operation writes under a free name in the output
// folder and describes each written file by an OutputFile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "pixmarl/format.hpp"
#include "pixmarl/image.hpp"

namespace pixmarl {

struct OutputFile {
    std::filesystem::path path;
    std::string name;                 // the path's file name, "" when it has none
    std::uint64_t bytes = 0;          // the written file's length, 0 when it cannot be read
    std::optional<std::string> note;  // a remark for the user, absent for most outputs
};

// The file name without its last extension; "image" when the path has no stem.
std::string file_stem_or_default(const std::filesystem::path& path);

// How many names the search for a free output name tries before it gives up: far more than
// any folder holds for one stem, and few enough that a file system that answers "exists" for
// every name ends the search in about a second.
inline constexpr std::uint32_t kMaxOutputNameTries = 100000;

// The part of an output's name before its counter and extension: the stem, which is shortened
// when the whole name would be too long for the folder, and what follows it, kept whole (the
// number of a piece: "-3" of a strip, "-12" of a grid cell).
struct OutputStem {
    std::string stem;
    std::string kept;

    OutputStem(std::string_view stem_text, std::string_view kept_text)
        : stem(stem_text), kept(kept_text) {}
    // Implicit: most outputs have a plain stem.
    OutputStem(std::string_view stem_text) : stem(stem_text) {}
    OutputStem(const std::string& stem_text) : stem(stem_text) {}
    OutputStem(const char* stem_text) : stem(stem_text) {}
};

// The longest file name Linux file systems take, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// The longest file name, in bytes, that files in `folder` may have: what the file system says
// (pathconf), 255 when it says nothing, and never more than 255. FAT and exFAT report six
// bytes for each of their 255 UTF-16 units, but reject names above 255 units; no name of 255
// bytes is longer than that, and no common file system takes longer names.
std::size_t file_name_limit(const std::filesystem::path& folder);

// `stem` followed by `tail`, the stem cut at a character boundary when the two are longer than
// `limit` bytes; at least the stem's first character stays. Nothing when even that does not fit.
std::optional<std::string> fit_file_name(std::string_view stem, std::string_view tail,
                                         std::size_t limit);

// The n-th name the search for a free name tries: "{stem}{kept}.{ext}" for n = 1,
// "{stem}{kept}-{n}.{ext}" after, fitted to `limit` by fit_file_name; nothing when no name fits.
std::optional<std::string> output_file_name(const OutputStem& stem, std::string_view extension,
                                            std::uint32_t n, std::size_t limit);

// The same name at its full length, as messages show the output.
std::string full_output_file_name(const OutputStem& stem, std::string_view extension,
                                  std::uint32_t n);

// "{stem}.{ext}" in `folder`, or "{stem}-{n}.{ext}" with n = 2, 3, … while the name exists,
// each fitted to the folder's name limit; the last name tried when kMaxOutputNameTries names
// all exist. A name that cannot be fitted is returned at full length.
std::filesystem::path unique_output_path(const std::filesystem::path& folder,
                                         const OutputStem& stem, std::string_view extension);

// What one job has learnt about the names it takes, so that the search for a free name costs
// the same per output however many outputs of the job share a stem: the search for a name goes
// on from the counter it last took instead of starting again at "{stem}.{ext}". The counter
// last taken is tried again, since the job may have freed it (a failed encoding removes the
// file it created); every counter below it was taken when the job looked. Made for one job and
// used by the thread that writes its files: names freed between jobs are found free again.
class TakenNames {
  public:
    // The counter to start the search for this name at: 1 for a name not taken yet.
    std::uint32_t first_counter(const std::filesystem::path& folder, const OutputStem& stem,
                                std::string_view extension) const;
    // The job took counter n for this name.
    void took(const std::filesystem::path& folder, const OutputStem& stem,
              std::string_view extension, std::uint32_t n);

  private:
    std::unordered_map<std::string, std::uint32_t> last_;
};

// The path's last component ("" for a root, an empty path or one ending in "..").
std::string file_name_text(const std::filesystem::path& path);

// The record of a written file; its size is read back from the file system.
OutputFile make_output_file(const std::filesystem::path& path,
                            std::optional<std::string> note = std::nullopt);

// The current UTC time as "YYYYMMDD-HHMMSS".
std::string timestamp_string();

// The same text for a given count of seconds since 1970-01-01 UTC.
std::string timestamp_string(std::int64_t unix_seconds);

// Encodes `image` into a new file in `folder` named after `stem` with the format's extension,
// at the first free name (see unique_output_path); a name taken between the check and the
// creation is skipped. Returns the path written.
std::filesystem::path save_image_unique(const Image& image, const std::filesystem::path& folder,
                                        const OutputStem& stem, OutFormat format,
                                        std::optional<std::uint8_t> quality,
                                        TakenNames* taken = nullptr);

// Saves `image` in the format of the source's content under the source's stem in `folder`;
// JPEG and WebP get `quality` or 92, the other formats no quality.
OutputFile save_like_source(const Image& image, const std::filesystem::path& source,
                            const std::filesystem::path& folder,
                            std::optional<std::uint8_t> quality);

}  // namespace pixmarl
