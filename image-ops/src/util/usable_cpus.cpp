/*
 * Combines two limits into one CPU count. usable_cpus takes the affinity count and lowers it to
 * the cgroup limit if there is one. For that limit, cgroup_cpu_limit reads the process's cgroup
 * lines, cgroup_folder matches each one to a mount, and quota_in is asked at each level from the
 * process's own cgroup up to that mount. Text that can't be read or parsed means "no limit from
 * here" rather than an error, and nothing is cached between calls.
 */
#include "util/usable_cpus.hpp"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace pixmarl::util {
namespace {

std::optional<std::string> read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::ostringstream text;
    // An empty file makes this insertion set the fail bit on `text`, which is harmless: str()
    // still returns the empty string.
    text << in.rdbuf();
    return text.str();
}

// The parts are views into `text`, so its owner must outlive them. Empty parts are kept: "a,,b"
// gives "a", "" and "b", and an empty text gives one empty part.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

std::optional<std::int64_t> number(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number, so "max", an empty text and a value too large for 64 bits
    // all give nothing, while "-1\n" gives -1.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// mountinfo writes a space, a tab, a newline and a backslash in a path as \ooo.
std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A first digit of at most 3 keeps the octal value within one byte. "\040" gives 0 * 64 +
        // 4 * 8 + 0 = 32, a space.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3') {
            out.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                            (text[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Compares whole tokens, so "cpu" is found in "cpu,cpuacct" but not in "cpuset".
bool has_token(std::string_view list, std::string_view token) {
    for (std::string_view t : split(list, ',')) {
        if (t == token) return true;
    }
    return false;
}

struct Hierarchy {
    bool v2 = false;
    std::string path;  // the process's cgroup in it, from /proc/self/cgroup
};

struct Folder {
    std::filesystem::path mount;   // the highest cgroup of the hierarchy visible here
    std::filesystem::path cgroup;  // the process's own, at or below it
};

// The folder of the process's cgroup in one hierarchy: below a mount of that hierarchy whose
// root holds the cgroup. Nothing when no such mount is visible.
std::optional<Folder> cgroup_folder(const Hierarchy& h, std::string_view mountinfo) {
    for (std::string_view line : split(mountinfo, '\n')) {
        const std::vector<std::string_view> fields = split(line, ' ');
        // A varying number of optional fields comes before the "-", so the type and the options
        // are counted from the dash and not from the start of the line.
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4) continue;
        const std::string_view type = dash[1];
        const bool wanted =
            h.v2 ? type == "cgroup2" : (type == "cgroup" && has_token(dash[3], "cpu"));
        if (!wanted) continue;
        const std::string root = unescape(fields[3]);
        std::string relative;
        if (root == "/") {
            relative = h.path;
        } else if (h.path == root) {
            // With root "/docker/x", the path "/docker/x/job" becomes "/job". The check for '/'
            // after the root keeps "/docker/xy" from matching.
            relative = "";
        } else if (h.path.size() > root.size() && h.path.compare(0, root.size(), root) == 0 &&
                   h.path[root.size()] == '/') {
            relative = h.path.substr(root.size());
        } else {
            // Another mount of the same hierarchy may still hold this cgroup.
            continue;
        }
        while (!relative.empty() && relative.back() == '/') relative.pop_back();
        Folder folder;
        folder.mount = std::filesystem::path(unescape(fields[4])).lexically_normal();
        // Joined as strings because `relative` starts with '/', and the path operator / would then
        // drop the mount.
        folder.cgroup = std::filesystem::path(folder.mount.native() + relative).lexically_normal();
        return folder;
    }
    return std::nullopt;
}

// The quota written in one cgroup folder as CPUs, if any.
std::optional<std::size_t> quota_in(const std::filesystem::path& folder, bool v2) {
    if (v2) {
        const std::optional<std::string> max = read_text(folder / "cpu.max");
        if (!max) return std::nullopt;
        // "150000 100000\n" splits into two parts; number() strips the newline left on the second.
        const std::vector<std::string_view> parts = split(*max, ' ');
        if (parts.size() != 2 || parts[0] == "max") return std::nullopt;
        const std::optional<std::int64_t> quota = number(parts[0]);
        const std::optional<std::int64_t> period = number(parts[1]);
        if (!quota || !period) return std::nullopt;
        return cpus_of_quota(*quota, *period);
    }
    const std::optional<std::string> quota_text = read_text(folder / "cpu.cfs_quota_us");
    const std::optional<std::string> period_text = read_text(folder / "cpu.cfs_period_us");
    if (!quota_text || !period_text) return std::nullopt;
    const std::optional<std::int64_t> quota = number(*quota_text);
    const std::optional<std::int64_t> period = number(*period_text);
    if (!quota || !period) return std::nullopt;
    return cpus_of_quota(*quota, *period);
}

}  // namespace

std::optional<std::size_t> cpus_of_quota(std::int64_t quota, std::int64_t period) {
    if (quota <= 0 || period <= 0) return std::nullopt;
    // Rounds up without adding to `quota` first, which could overflow: 150000 over 100000 gives
    // 149999 / 100000 + 1 = 2, and 200000 gives 2 as well.
    return static_cast<std::size_t>(std::max<std::int64_t>(1, (quota - 1) / period + 1));
}

std::optional<std::size_t> cgroup_cpu_limit(const std::filesystem::path& cgroup_file,
                                            const std::filesystem::path& mountinfo_file) {
    const std::optional<std::string> cgroups = read_text(cgroup_file);
    const std::optional<std::string> mountinfo = read_text(mountinfo_file);
    if (!cgroups || !mountinfo) return std::nullopt;
    std::optional<std::size_t> limit;
    for (std::string_view line : split(*cgroups, '\n')) {
        // "0::/path" for cgroup v2; "4:cpu,cpuacct:/path" for the v1 hierarchy with the CPU
        // controller.
        const std::size_t first = line.find(':');
        // Without this test, npos + 1 would wrap to 0 and restart the search at the beginning of
        // the line.
        const std::size_t second = line.find(':', first == line.npos ? first : first + 1);
        if (first == line.npos || second == line.npos) continue;
        Hierarchy h;
        const std::string_view id = line.substr(0, first);
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        h.path = std::string(line.substr(second + 1));
        h.v2 = id == "0" && controllers.empty();
        if (!h.v2 && !has_token(controllers, "cpu")) continue;
        if (h.path.empty() || h.path.front() != '/') continue;
        const std::optional<Folder> folder = cgroup_folder(h, *mountinfo);
        if (!folder) continue;
        // A quota on any cgroup above the process's limits it as well, up to the highest one
        // this process can see.
        for (std::filesystem::path at = folder->cgroup;; at = at.parent_path()) {
            if (const std::optional<std::size_t> cpus = quota_in(at, h.v2)) {
                limit = std::min(limit.value_or(*cpus), *cpus);
            }
            // Each parent is shorter than its child, so comparing lengths ends the walk once the
            // mount itself has been read.
            if (at.native().size() <= folder->mount.native().size() || at == at.parent_path()) {
                break;
            }
        }
    }
    return limit;
}

std::size_t affinity_cpus() {
    // The set grows until it holds every CPU the kernel knows of.
    for (int size = 1024; size <= (1 << 20); size *= 2) {
        cpu_set_t* set = CPU_ALLOC(size);
        if (set == nullptr) break;
        const std::size_t bytes = CPU_ALLOC_SIZE(size);
        if (sched_getaffinity(0, bytes, set) == 0) {
            const int count = CPU_COUNT_S(bytes, set);
            CPU_FREE(set);
            return static_cast<std::size_t>(std::max(1, count));
        }
        // Saved before CPU_FREE, which might change errno. EINVAL means the set was too small for
        // the kernel's mask; a larger set would not cure other errors.
        const int err = errno;
        CPU_FREE(set);
        if (err != EINVAL) break;
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 1 : hardware;
}

std::size_t usable_cpus() {
    std::size_t cpus = affinity_cpus();
    if (const std::optional<std::size_t> limit = cgroup_cpu_limit()) cpus = std::min(cpus, *limit);
    return std::max<std::size_t>(1, cpus);
}

}  // namespace pixmarl::util
