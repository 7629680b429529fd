// Scanning font folders and choosing a face of a family. fontconfig only tells which folders the
// system keeps its fonts in; the faces are read by read_face_tables.
#include "font/font_database.hpp"

#include <fontconfig/fontconfig.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <system_error>
#include <utility>

#include "font/face_tables.hpp"

namespace pixmarl::font {
namespace {

namespace fs = std::filesystem;

// --- CSS font matching -----------------------------------------------------------------------

// Keeps the candidates whose `key` is the best by `better`'s preference order.
template <typename Key, typename Prefer>
void keep_best(std::vector<std::size_t>& ids, Key key, Prefer prefer) {
    auto best = key(ids.front());
    for (std::size_t id : ids) {
        if (prefer(key(id), best)) best = key(id);
    }
    std::erase_if(ids, [&](std::size_t id) { return key(id) != best; });
}

// Lower rank is preferred. CSS: a normal face first, then oblique, then italic; for italic,
// italic, then oblique, then normal; for oblique, oblique, then italic, then normal.
int style_rank(FontStyle wanted, FontStyle style) {
    static constexpr FontStyle kOrder[3][3] = {
        {FontStyle::Normal, FontStyle::Oblique, FontStyle::Italic},
        {FontStyle::Italic, FontStyle::Oblique, FontStyle::Normal},
        {FontStyle::Oblique, FontStyle::Italic, FontStyle::Normal},
    };
    const auto& order = kOrder[static_cast<int>(wanted)];
    return static_cast<int>(std::find(order, order + 3, style) - order);
}

// True when width `a` is preferred to width `b` for the wanted width: the exact width, then for
// normal or narrower requests the narrower widths nearest first, then the wider ones nearest
// first; for wider requests the other way round.
bool prefer_width(int wanted, int a, int b) {
    const auto rank = [wanted](int w) {
        const bool narrow_first = wanted <= 5;
        const bool towards = narrow_first ? w <= wanted : w >= wanted;
        return std::pair{towards ? 0 : 1, std::abs(w - wanted)};
    };
    return rank(a) < rank(b);
}

// The same for weights: 400..500 tries the weights up to 500 above it first, then those below,
// then those above 500; below 400 lighter weights first; above 500 heavier weights first.
bool prefer_weight(int wanted, int a, int b) {
    const auto rank = [wanted](int w) {
        if (w == wanted) return std::pair{0, 0};
        if (wanted >= 400 && wanted <= 500) {
            if (w > wanted && w <= 500) return std::pair{1, w - wanted};
            if (w < wanted) return std::pair{2, wanted - w};
            return std::pair{3, w - wanted};
        }
        const bool lighter_first = wanted < 400;
        const bool towards = lighter_first ? w < wanted : w > wanted;
        return std::pair{towards ? 1 : 2, std::abs(w - wanted)};
    };
    return rank(a) < rank(b);
}

// --- folders ---------------------------------------------------------------------------------

bool is_font_file_name(const fs::path& path) {
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string_view ext = std::string_view(name).substr(dot + 1);
    for (std::string_view known : {"ttf", "ttc", "otf", "otc", "TTF", "TTC", "OTF", "OTC"}) {
        if (ext == known) return true;
    }
    return false;
}

using FileIdentity = std::pair<dev_t, ino_t>;

// The font files below `root`, following links; folders and files already seen are skipped,
// which also ends link cycles.
void collect_font_files(const fs::path& root, std::set<FileIdentity>& seen,
                        std::vector<fs::path>& files) {
    std::vector<fs::path> pending{root};
    while (!pending.empty()) {
        fs::path folder = std::move(pending.back());
        pending.pop_back();
        struct stat info;
        if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
        if (!seen.insert({info.st_dev, info.st_ino}).second) continue;

        std::error_code ec;
        fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const fs::path& path = it->path();
            if (::stat(path.c_str(), &info) != 0) continue;
            if (S_ISDIR(info.st_mode)) {
                pending.push_back(path);
            } else if (S_ISREG(info.st_mode) && is_font_file_name(path) &&
                       seen.insert({info.st_dev, info.st_ino}).second) {
                files.push_back(path);
            }
        }
    }
}

std::size_t register_faces(const fs::path& path, std::vector<FaceInfo>& faces) {
    std::vector<FaceInfo> found = read_face_tables(path);
    for (FaceInfo& face : found) faces.push_back(std::move(face));
    return found.size();
}

}  // namespace

std::optional<std::size_t> closest_face(std::span<const FaceTraits> candidates,
                                        const FaceTraits& wanted) {
    if (candidates.empty()) return std::nullopt;
    std::vector<std::size_t> ids(candidates.size());
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = i;

    keep_best(
        ids, [&](std::size_t i) { return int{candidates[i].width}; },
        [&](int a, int b) { return prefer_width(wanted.width, a, b); });
    keep_best(
        ids, [&](std::size_t i) { return style_rank(wanted.style, candidates[i].style); },
        [](int a, int b) { return a < b; });
    keep_best(
        ids, [&](std::size_t i) { return int{candidates[i].weight}; },
        [&](int a, int b) { return prefer_weight(wanted.weight, a, b); });
    return ids.front();
}

void FontDatabase::load_folders(const std::vector<fs::path>& folders) {
    std::set<FileIdentity> seen;
    for (const fs::path& folder : folders) {
        std::vector<fs::path> files;
        collect_font_files(folder, seen, files);
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) register_faces(file, faces_);
    }
}

std::size_t FontDatabase::load_file(const fs::path& path) {
    return register_faces(path, faces_);
}

std::optional<FaceId> FontDatabase::query(std::string_view family, const FaceTraits& wanted) const {
    std::vector<FaceId> members;
    std::vector<FaceTraits> traits;
    for (FaceId id = 0; id < faces_.size(); ++id) {
        const auto& names = faces_[id].families;
        if (std::find(names.begin(), names.end(), family) != names.end()) {
            members.push_back(id);
            traits.push_back(faces_[id].traits);
        }
    }
    std::optional<std::size_t> best = closest_face(traits, wanted);
    if (!best) return std::nullopt;
    return members[*best];
}

std::vector<fs::path> system_font_folders() {
    std::vector<fs::path> folders;
    if (const char* listed = std::getenv("PIXMARL_FONT_DIRS")) {
        std::string_view rest = listed;
        while (!rest.empty()) {
            const std::size_t colon = rest.find(':');
            const std::string_view entry = rest.substr(0, colon);
            if (!entry.empty()) folders.emplace_back(entry);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
        return folders;
    }
    // Loading the configuration alone does not scan any font, so this stays cheap.
    FcConfig* config = FcInitLoadConfig();
    if (config == nullptr) return folders;
    if (FcStrList* list = FcConfigGetFontDirs(config)) {
        while (FcChar8* folder = FcStrListNext(list)) {
            folders.emplace_back(reinterpret_cast<const char*>(folder));
        }
        FcStrListDone(list);
    }
    FcConfigDestroy(config);
    return folders;
}

}  // namespace pixmarl::font
