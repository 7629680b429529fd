// Output names, output-file records, the timestamp used in names, and saving under a free name.
#include "pixmarl/names.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "pixmarl/output_writer.hpp"
#include "pixmarl/text.hpp"

namespace pixmarl {
namespace {

// The path's last normal component, skipping trailing separators and "." components the way
// the path's components are read; empty for a root, an empty path or a path ending in "..".
std::string_view last_component(std::string_view path) {
    // The result is a view into `path`, so the caller's string must outlive it; both callers pass
    // the native text of a path they hold by reference.
    std::string_view last;
    std::size_t i = 0;
    // `<=` allows one more pass when the path ends in "/", where the part is empty and skipped.
    // "a/b/./" gives "a", "b", "." and "", so "b" stays the last.
    while (i <= path.size()) {
        std::size_t end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(i, end - i);
        if (!part.empty() && part != ".") last = part;
        i = end + 1;
    }
    // ".." is remembered like any other part and dropped only here, so "a/.." answers empty
    // instead of falling back to "a".
    return last == ".." ? std::string_view{} : last;
}

}  // namespace

std::string file_name_text(const std::filesystem::path& path) {
    return lossy_utf8(last_component(path.native()));
}

std::string file_stem_or_default(const std::filesystem::path& path) {
    std::string_view name = last_component(path.native());
    if (name.empty()) return "image";
    // A leading dot belongs to the stem: ".png" has the stem ".png".
    std::size_t dot = name.rfind('.');
    // Only the last dot cuts: "scan.tar.gz" gives "scan.tar".
    if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    return lossy_utf8(name);
}

std::size_t file_name_limit(const std::filesystem::path& folder) {
    const long reported = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    // pathconf answers -1 both on failure and when the folder sets no limit; either way the
    // built-in limit applies.
    if (reported <= 0) return kMaxFileNameBytes;
    return std::min<std::size_t>(static_cast<std::size_t>(reported), kMaxFileNameBytes);
}

// Only the stem is ever shortened; the tail carries the counter and extension and is kept whole.
// Stem "abcdef" with tail "-2.png" and limit 10 leaves room for 4 bytes and gives "abcd-2.png".
std::optional<std::string> fit_file_name(std::string_view stem, std::string_view tail,
                                         std::size_t limit) {
    if (stem.size() + tail.size() <= limit) return std::string(stem) + std::string(tail);
    // This must come before the subtraction: the sizes are unsigned, and a tail longer than the
    // limit would wrap to a huge room.
    if (tail.size() >= limit) return std::nullopt;
    const std::size_t room = limit - tail.size();
    std::size_t cut = 0;  // the end of the last whole character that fits
    for (std::size_t at = 0; at < stem.size();) {
        // Whole characters are stepped over so the cut never splits one: with room 3, two
        // characters of 2 bytes each keep only the first, as the second would end at byte 4.
        const std::size_t next = at + decode_utf8_char(stem, at).length;
        if (next > room) break;
        cut = at = next;
    }
    // Even the first character does not fit. A name made of the tail alone is refused rather than
    // returned.
    if (cut == 0) return std::nullopt;
    return std::string(stem.substr(0, cut)) + std::string(tail);
}

namespace {

// The counter goes after `kept` and before the extension, and the first name has none: with `kept`
// "_s" and "png", n = 1 gives "_s.png" and n = 2 gives "_s-2.png".
std::string name_tail(const OutputStem& stem, std::string_view extension, std::uint32_t n) {
    std::string tail = stem.kept;
    if (n >= 2) tail += "-" + std::to_string(n);
    tail += ".";
    tail += extension;
    return tail;
}

std::string taken_key(const std::filesystem::path& folder, const OutputStem& stem,
                      std::string_view extension) {
    std::string key = folder.native();
    for (std::string_view part :
         {std::string_view(stem.stem), std::string_view(stem.kept), extension}) {
        // A NUL cannot occur in a usable path, so it keeps the parts apart: stem "ab" with kept
        // "c" gets a different key from stem "a" with kept "bc".
        key += '\0';
        key += part;
    }
    return key;
}

}  // namespace

std::optional<std::string> output_file_name(const OutputStem& stem, std::string_view extension,
                                            std::uint32_t n, std::size_t limit) {
    return fit_file_name(stem.stem, name_tail(stem, extension, n), limit);
}

std::string full_output_file_name(const OutputStem& stem, std::string_view extension,
                                  std::uint32_t n) {
    return stem.stem + name_tail(stem, extension, n);
}

std::uint32_t TakenNames::first_counter(const std::filesystem::path& folder, const OutputStem& stem,
                                        std::string_view extension) const {
    const auto found = last_.find(taken_key(folder, stem, extension));
    // The answer is the last number taken, not the one after it. The search looks at that name
    // once more, which costs one check and finds it again if its file has since been removed.
    return found == last_.end() ? 1 : found->second;
}

void TakenNames::took(const std::filesystem::path& folder, const OutputStem& stem,
                      std::string_view extension, std::uint32_t n) {
    last_[taken_key(folder, stem, extension)] = n;
}

// This only looks and creates nothing, so the name may be taken by the time it is used. Code that
// makes the file has to claim the name itself.
std::filesystem::path unique_output_path(const std::filesystem::path& folder,
                                         const OutputStem& stem, std::string_view extension) {
    const std::size_t limit = file_name_limit(folder);
    std::filesystem::path candidate;
    for (std::uint32_t n = 1; n <= kMaxOutputNameTries; ++n) {
        // A name that cannot be shortened to fit is still tried at full length, so the caller gets
        // a path that shows the intended name instead of an error.
        candidate = folder / output_file_name(stem, extension, n, limit)
                                 .value_or(full_output_file_name(stem, extension, n));
        struct stat st {};
        // Any failure of stat ends the search, not just a missing file; stat follows links, so a
        // dangling link looks free too.
        if (::stat(candidate.c_str(), &st) != 0) break;
    }
    return candidate;
}

OutputFile make_output_file(const std::filesystem::path& path, std::optional<std::string> note) {
    OutputFile file;
    file.path = path;
    file.name = file_name_text(path);
    struct stat st {};
    // A file that cannot be examined is no error here: `bytes` just keeps its initial value.
    if (::stat(path.c_str(), &st) == 0) file.bytes = static_cast<std::uint64_t>(st.st_size);
    file.note = std::move(note);
    return file;
}

std::string timestamp_string(std::int64_t unix_seconds) {
    // Times before 1970 become the epoch itself, which also keeps the divisions and remainders
    // below from going negative.
    if (unix_seconds < 0) unix_seconds = 0;
    std::int64_t days = unix_seconds / 86400;
    std::int64_t secs = unix_seconds % 86400;
    // Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days).
    std::int64_t z = days + 719468;
    // Day 0 of `z` is 1 March of year 0, and an era is 400 years, or 146097 days. For 1970-01-01,
    // z = 719468 gives era 4 and day of era 135080.
    std::int64_t era = z / 146097;
    std::int64_t doe = z - era * 146097;
    // Taking out the leap days makes division by 365 exact enough for the year of the era, 0 to
    // 399; the example gives 369, hence year 1969.
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t year = yoe + era * 400;
    // Years start in March here, so the leap day falls at the end; the example is day 306, giving
    // mp 10, day 1 and month 1.
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153;
    std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February still belong to the year that began the March before, so 1969 becomes
    // 1970.
    if (month <= 2) ++year;
    char text[64];
    // The fields are UTC: 86399 seconds gives "19700101-235959".
    std::snprintf(text, sizeof text, "%04lld%02lld%02lld-%02lld%02lld%02lld",
                  static_cast<long long>(year), static_cast<long long>(month),
                  static_cast<long long>(day), static_cast<long long>(secs / 3600),
                  static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
    return text;
}

std::string timestamp_string() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return timestamp_string(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

std::filesystem::path save_image_unique(const Image& image, const std::filesystem::path& folder,
                                        const OutputStem& stem, OutFormat format,
                                        std::optional<std::uint8_t> quality, TakenNames* taken) {
    FolderWriter out(folder, taken);
    out.write_image(image, stem, format, quality);
    // The writer is new and has written one image, so the front entry is that file; a failed write
    // throws before this line.
    return out.files().front().path;
}

void write_like_source(const Image& image, const std::filesystem::path& source,
                       std::optional<std::uint8_t> quality, OutputWriter& out,
                       std::optional<std::string> note) {
    ProbeInfo probe = probe_image(source);
    OutFormat format = parse_out_format(probe.format);
    std::optional<std::uint8_t> used;
    // Only Jpg and WebP receive a quality, 92 when none is given; for other formats the caller's
    // value is dropped.
    if (format == OutFormat::Jpg || format == OutFormat::WebP) used = quality.value_or(92);
    out.write_image(image, file_stem_or_default(source), format, used, std::move(note));
}

OutputFile save_like_source(const Image& image, const std::filesystem::path& source,
                            const std::filesystem::path& folder,
                            std::optional<std::uint8_t> quality) {
    // write_one_file returns the first file written and throws if there is none, so the operation
    // must write one, as write_like_source does.
    return write_one_file(
        folder, [&](OutputWriter& out) { write_like_source(image, source, quality, out); });
}

}  // namespace pixmarl
