/*
 * Answers the page's questions that need no job, each as a JSON object. Probing keeps a failure
 * inside the item concerned, while the EXIF and folder commands let it escape as an exception,
 * which the dispatcher turns into a rejection. None of these functions keeps state between calls.
 */
#include "core/inspect_commands.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "core/app_identity.hpp"
#include "core/file_manager.hpp"
#include "core/job_records.hpp"
#include "pixmarl/error.hpp"
#include "pixmarl/exif.hpp"
#include "pixmarl/format.hpp"
#include "pixmarl/names.hpp"

namespace pixmarl::app {

Json app_version() {
    return Json::object({{"version", kAppIdentity.version}});
}

Json probe_images(const std::vector<std::string>& paths) {
    Json items = Json::array();
    for (const std::string& text : paths) {
        std::filesystem::path path(text);
        Json item = Json::object({{"name", file_name_text(path)}, {"path", text}});
        try {
            // Probed before any measurement is stored, so a failed probe leaves just the name and
            // path beside its error.
            ProbeInfo info = probe_image(path);
            item["bytes"] = info.bytes;
            item["format"] = info.format;
            item["height"] = info.height;
            item["width"] = info.width;
        } catch (const std::exception& e) {
            // A file that cannot be probed is reported in its item; the others go on.
            item["error"] = error_text(e);
        }
        items.push_back(std::move(item));
    }
    return Json::object({{"items", std::move(items)}});
}

Json exif_read(const std::string& path) {
    Json fields = Json::array();
    for (const ExifField& field : read_exif_fields(path)) {
        fields.push_back(Json::object({{"tag", field.tag}, {"value", field.value}}));
    }
    return Json::object({{"fields", std::move(fields)}});
}

Json open_path(const std::string& path) {
    // The system would stop reading the path at a NUL and show another folder.
    if (path.find('\0') != std::string::npos)
        throw Error(std::string("打开失败: ") + kNulInPathText);
    std::filesystem::path target(path);
    struct stat st {};
    // stat follows symbolic links, so a link to a folder is opened as a folder. An empty path
    // fails here too.
    if (::stat(target.c_str(), &st) != 0) throw Error("路径不存在: " + path);

    std::filesystem::path folder = target;
    if (!S_ISDIR(st.st_mode)) {
        // "/a/b.jpg" gives "/a", while "b.jpg" gives an empty path.
        folder = target.parent_path();
        // A bare file name lies in the working folder.
        if (folder.empty()) folder = ".";
    }
    // May block for the default settle time of ten seconds, one reason this command runs off the
    // calling thread. An opener still running by then counts as shown.
    const FileManagerOutcome shown = show_in_file_manager(folder);
    switch (shown.kind) {
        case FileManagerOutcome::Kind::Shown:
            break;
        case FileManagerOutcome::Kind::NoOpener:
        case FileManagerOutcome::Kind::NoHandler:
            throw Error("无法打开文件夹（没有找到文件管理器）: " + folder.string());
        case FileManagerOutcome::Kind::Failed:
            throw Error("无法打开文件夹: " + folder.string());
        // The one outcome whose `error` is put into the text, as the opener never ran and the
        // errno tells why.
        case FileManagerOutcome::Kind::NotStarted:
            throw Error("打开失败: " + os_error_text(shown.error));
    }
    return Json::object({{"ok", true}});
}

}  // namespace pixmarl::app
