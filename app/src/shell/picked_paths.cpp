#include "shell/picked_paths.hpp"

#include <cctype>
#include <filesystem>

#include "pixmarl/text.hpp"

namespace pixmarl::shell {

std::string any_case_extension_glob(std::string_view extension) {
    std::string glob = "*.";
    for (char c : extension) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalpha(byte)) {
            glob += '[';
            glob += static_cast<char>(std::tolower(byte));
            glob += static_cast<char>(std::toupper(byte));
            glob += ']';
        } else {
            glob += c;
        }
    }
    return glob;
}

std::pair<std::string, std::string> picked_path_entry(const std::string& path) {
    // The last component, as a path library sees it: trailing separators and "." are not names,
    // ".." and the root have none.
    std::filesystem::path p(path);
    while (p.has_relative_path() && (p.filename().empty() || p.filename() == ".")) {
        p = p.parent_path();
    }
    std::string name;
    if (p.has_relative_path() && p.filename() != "..") name = lossy_utf8(p.filename().native());
    return {lossy_utf8(path), std::move(name)};
}

nlohmann::json pick_images_answer(const std::vector<std::string>& picked) {
    nlohmann::json paths = nlohmann::json::array();
    nlohmann::json names = nlohmann::json::array();
    for (const std::string& path : picked) {
        auto [path_text_value, name] = picked_path_entry(path);
        paths.push_back(std::move(path_text_value));
        names.push_back(std::move(name));
    }
    return {{"names", std::move(names)}, {"paths", std::move(paths)}};
}

nlohmann::json pick_dir_answer(const std::optional<std::string>& picked) {
    return {{"path", picked ? nlohmann::json(lossy_utf8(*picked)) : nlohmann::json(nullptr)}};
}

}  // namespace pixmarl::shell
