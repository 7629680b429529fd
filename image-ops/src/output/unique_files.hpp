// New files under the first free name in a folder: the one place where output names are turned
// into files. A name is taken when anything exists under it; the file is created exclusively,
// so a name taken between the check and the creation is skipped and nothing is ever replaced.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "pixmarl/names.hpp"
#include "util/file_io.hpp"

namespace pixmarl::output {

// A new file at the first free name of unique_output_path(folder, stem, extension). With
// `taken`, the search goes on from what the job has taken before (see TakenNames). A name too
// long for the folder has its stem shortened (see output_file_name); when nothing fits, the
// error names the output.
io::NewFile create_unique_file(const std::filesystem::path& folder, const OutputStem& stem,
                               std::string_view extension, TakenNames* taken = nullptr);

// `size` bytes written in one piece into a new file at the first free name. Returns its path.
std::filesystem::path write_unique_file(const std::filesystem::path& folder, const OutputStem& stem,
                                        std::string_view extension, const void* data,
                                        std::size_t size, TakenNames* taken = nullptr);

// The file `from` copied byte for byte into a new file at the first free name.
std::filesystem::path copy_to_unique_file(const std::filesystem::path& from,
                                          const std::filesystem::path& folder,
                                          const OutputStem& stem, std::string_view extension,
                                          TakenNames* taken = nullptr);

// The finished file `from` moved to the first free name in `folder`: renamed with
// RENAME_NOREPLACE, or copied (and removed) where the file system cannot rename so.
std::filesystem::path move_to_unique_file(const std::filesystem::path& from,
                                          const std::filesystem::path& folder,
                                          const OutputStem& stem, std::string_view extension);

}  // namespace pixmarl::output
