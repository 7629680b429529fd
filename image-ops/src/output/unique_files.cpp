/*
 * Claims free output names and fills them with data. One search walks the numbered candidates and
 * hands each that looks free to an attempt, which either claims it or sends the search on; the
 * look only spares pointless attempts, while the attempt decides. Creating, writing and copying
 * share an attempt that creates exclusively, and moving uses a rename that refuses to replace,
 * with copying as its fallback. A caller's TakenNames sets where the search starts and is updated
 * once a name is claimed.
 */
#include "output/unique_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

#include "pixmarl/error.hpp"
#include "pixmarl/names.hpp"

namespace pixmarl::output {
namespace {

constexpr std::size_t kCopyBufferSize = 8 * 1024;
constexpr std::string_view kNameTooLongText = "输出文件名过长，无法缩短到文件系统允许的长度: ";

// Tries the names of unique_output_path in order until `attempt` (given a name that looks free)
// answers a result; it answers nothing when the name turned out to be taken meanwhile. The
// search is bounded, so a file system that calls every name taken cannot hold it for ever.
template <typename Attempt>
auto first_free(const std::filesystem::path& folder, const OutputStem& stem,
                std::string_view extension, int (*look)(const char*, struct stat*),
                TakenNames* taken, Attempt attempt) ->
    typename std::invoke_result_t<Attempt, const std::filesystem::path&>::value_type {
    // System calls read the path up to the first NUL, so a name holding one would reach a
    // different file. The candidate is checked again below because stem and extension are added to
    // it.
    refuse_nul_in_path(folder.native());
    const std::size_t limit = file_name_limit(folder);
    const std::uint32_t first = taken ? taken->first_counter(folder, stem, extension) : 1;
    // The limit applies to the number itself, not to the tries made here: a search that starts at
    // 5 has four fewer names to go through.
    for (std::uint32_t n = first; n <= kMaxOutputNameTries; ++n) {
        // The name is fitted anew for each number, since a longer counter may cost the stem more:
        // going from 9 to 10 adds a byte to the tail.
        const std::optional<std::string> name = output_file_name(stem, extension, n, limit);
        if (!name)
            throw Error(std::string(kNameTooLongText) + full_output_file_name(stem, extension, n));
        const std::filesystem::path candidate = folder / *name;
        refuse_nul_in_path(candidate.native());
        struct stat st {};
        // Only success means taken. Any failure to look, whatever its cause, leaves the decision
        // to the attempt.
        if (look(candidate.c_str(), &st) == 0) continue;
        if (auto result = attempt(candidate)) {
            // Recorded only after the attempt succeeded, so names that were skipped or lost to
            // someone else do not count.
            if (taken) taken->took(folder, stem, extension, n);
            return std::move(*result);
        }
    }
    throw os_error(EEXIST);
}

}  // namespace

io::NewFile create_unique_file(const std::filesystem::path& folder, const OutputStem& stem,
                               std::string_view extension, TakenNames* taken) {
    // A dangling link passes the check as a free name but still blocks the exclusive creation,
    // so the search moves on by itself.
    return first_free(
        folder, stem, extension, ::stat, taken,
        [](const std::filesystem::path& name) { return io::NewFile::create_if_free(name); });
}

std::filesystem::path write_unique_file(const std::filesystem::path& folder, const OutputStem& stem,
                                        std::string_view extension, const void* data,
                                        std::size_t size, TakenNames* taken) {
    // The name is claimed and noted in `taken` before any data is written, so a later failure in
    // writing does not undo the note.
    io::NewFile file = create_unique_file(folder, stem, extension, taken);
    file.write(data, size);
    file.finish();
    return file.path();
}

std::filesystem::path copy_to_unique_file(const std::filesystem::path& from,
                                          const std::filesystem::path& folder,
                                          const OutputStem& stem, std::string_view extension,
                                          TakenNames* taken) {
    // The source is opened first, so one that cannot be opened fails before an output file is
    // made.
    io::InputFile in = io::InputFile::open(from);
    io::NewFile out = create_unique_file(folder, stem, extension, taken);
    // Input already in memory goes out in one write; otherwise it is streamed through a small
    // buffer until a read gives 0 bytes.
    if (const auto bytes = in.memory()) {
        out.write(bytes->data(), bytes->size());
        out.finish();
        return out.path();
    }
    std::vector<std::uint8_t> buffer(kCopyBufferSize);
    while (std::size_t n = in.read(buffer.data(), buffer.size())) out.write(buffer.data(), n);
    out.finish();
    return out.path();
}

std::filesystem::path move_to_unique_file(const std::filesystem::path& from,
                                          const std::filesystem::path& folder,
                                          const OutputStem& stem, std::string_view extension) {
    refuse_nul_in_path(from.native());
    bool copy_instead = false;
    // lstat does not follow links, so a dangling link already counts as taken here, in line with
    // the rename, which would refuse it.
    std::filesystem::path moved =
        first_free(folder, stem, extension, ::lstat, nullptr,
                   [&](const std::filesystem::path& name) -> std::optional<std::filesystem::path> {
                       if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, name.c_str(),
                                       RENAME_NOREPLACE) == 0) {
                           return name;
                       }
                       if (errno == EEXIST) return std::nullopt;  // taken since the check
                       // These errors mean that the kernel or file system does not support this
                       // kind of rename, so trying further numbers would not help.
                       if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
                           copy_instead = true;
                           // An empty path is still a result and ends the search; nullopt would
                           // make it go on to the next number.
                           return std::filesystem::path();
                       }
                       throw os_error(errno);
                   });
    if (!copy_instead) return moved;
    // Nothing has been created so far, so the copy searches again from the first name. `from` is
    // removed only after the copy is finished; if copying throws, it stays in place.
    std::filesystem::path copy = copy_to_unique_file(from, folder, stem, extension);
    ::unlink(from.c_str());
    return copy;
}

}  // namespace pixmarl::output
