/*
 * Screens and formats the paths a user picks or drops before they travel as JSON text. Decoding
 * one UTF-8 character at a time splits a batch into usable and refused paths; the refused ones go
 * into a message with their bad bytes escaped. The answer builders do no such check themselves, so
 * their callers must pass paths already found to be UTF-8.
 */
#include "shell/picked_paths.hpp"

#include <cctype>
#include <cstdio>
#include <filesystem>

#include "pixmarl/text.hpp"

namespace pixmarl::shell {

namespace {

// A message names this many refused paths; a drop of thousands stays one readable line.
constexpr std::size_t kNamedRefusals = 5;

}  // namespace

bool is_utf8_path(std::string_view path) {
    for (std::size_t at = 0; at < path.size();) {
        const Utf8Char c = decode_utf8_char(path, at);
        if (!c.valid) return false;
        at += c.length;
    }
    return true;
}

std::string displayable_path(std::string_view path) {
    std::string text;
    text.reserve(path.size());
    // Both decoding loops move on by `c.length`, so they end only if it is nonzero for an invalid
    // sequence too.
    for (std::size_t at = 0; at < path.size();) {
        const Utf8Char c = decode_utf8_char(path, at);
        if (c.valid && c.code != 0) {
            text.append(path.substr(at, c.length));
        } else if (c.valid) {
            text += "\\0";
        } else {
            for (std::size_t i = 0; i < c.length; ++i) {
                // Backslash, x, two digits and the closing NUL fill the five bytes.
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(path[at + i]));
                text += hex;
            }
        }
        at += c.length;
    }
    return text;
}

SortedPaths sort_by_utf8(std::vector<std::string> paths) {
    SortedPaths sorted;
    for (std::string& path : paths) {
        (is_utf8_path(path) ? sorted.taken : sorted.refused).push_back(std::move(path));
    }
    return sorted;
}

std::string refused_paths_message(const std::vector<std::string>& refused) {
    std::string message = "路径不是有效的 UTF-8 编码，无法使用: ";
    for (std::size_t i = 0; i < refused.size() && i < kNamedRefusals; ++i) {
        if (i > 0) message += "; ";
        message += displayable_path(refused[i]);
    }
    // Seven refusals give five names and the total 7; exactly five give no total.
    if (refused.size() > kNamedRefusals) {
        message += "; …（共 " + std::to_string(refused.size()) + " 个）";
    }
    return message;
}

std::string any_case_extension_glob(std::string_view extension) {
    std::string glob = "*.";
    for (char c : extension) {
        // The character functions are undefined for negative values, which a plain char may hold.
        // Digits stay bare: "jp2" gives "*.[jJ][pP]2".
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
    // "/a/pics/./" shrinks to "/a/pics/.", then to "/a/pics", named "pics". The root is its own
    // parent, so without the relative-path test "/" would loop forever.
    while (p.has_relative_path() && (p.filename().empty() || p.filename() == ".")) {
        p = p.parent_path();
    }
    std::string name;
    if (p.has_relative_path() && p.filename() != "..") name = p.filename().native();
    return {path, std::move(name)};
}

nlohmann::json pick_images_answer(const std::vector<std::string>& picked) {
    nlohmann::json paths = nlohmann::json::array();
    nlohmann::json names = nlohmann::json::array();
    for (const std::string& path : picked) {
        auto [path_text_value, name] = picked_path_entry(path);
        // Pushing to both arrays in the same pass keeps each name at its path's index.
        paths.push_back(std::move(path_text_value));
        names.push_back(std::move(name));
    }
    return {{"names", std::move(names)}, {"paths", std::move(paths)}};
}

nlohmann::json pick_dir_answer(const std::optional<std::string>& picked) {
    return {{"path", picked ? nlohmann::json(*picked) : nlohmann::json(nullptr)}};
}

}  // namespace pixmarl::shell
