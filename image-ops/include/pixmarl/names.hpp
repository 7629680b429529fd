// Output names and output-file records: every operation writes under a free name in the output
// folder and describes each written file by an OutputFile.
#pragma once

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

// "{stem}.{ext}" in `folder`, or "{stem}-{n}.{ext}" with n = 2, 3, … while the name exists; the
// last name tried when kMaxOutputNameTries names all exist.
std::filesystem::path unique_output_path(const std::filesystem::path& folder, std::string_view stem,
                                         std::string_view extension);

// What one job has learnt about the names it takes, so that the search for a free name costs
// the same per output however many outputs of the job share a stem: the search for a name goes
// on from the counter it last took instead of starting again at "{stem}.{ext}". The counter
// last taken is tried again, since the job may have freed it (a failed encoding removes the
// file it created); every counter below it was taken when the job looked. Made for one job and
// used by the thread that writes its files: names freed between jobs are found free again.
class TakenNames {
  public:
    // The counter to start the search for this name at: 1 for a name not taken yet.
    std::uint32_t first_counter(const std::filesystem::path& folder, std::string_view stem,
                                std::string_view extension) const;
    // The job took counter n for this name.
    void took(const std::filesystem::path& folder, std::string_view stem,
              std::string_view extension, std::uint32_t n);

  private:
    std::unordered_map<std::string, std::uint32_t> last_;
};

// The n-th name unique_output_path tries: "{stem}.{ext}" for n = 1, "{stem}-{n}.{ext}" after.
std::filesystem::path output_candidate_path(const std::filesystem::path& folder,
                                            std::string_view stem, std::string_view extension,
                                            std::uint32_t n);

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
                                        std::string_view stem, OutFormat format,
                                        std::optional<std::uint8_t> quality,
                                        TakenNames* taken = nullptr);

// Saves `image` in the format of the source's content under the source's stem in `folder`;
// JPEG and WebP get `quality` or 92, the other formats no quality.
OutputFile save_like_source(const Image& image, const std::filesystem::path& source,
                            const std::filesystem::path& folder,
                            std::optional<std::uint8_t> quality);

}  // namespace pixmarl
