// The records a job reports to the page, and the progress event.
#include "core/job_records.hpp"

#include "core/job_engine.hpp"
#include "pixmarl/text.hpp"

namespace pixmarl::app {

Json output_file_json(const OutputFile& file) {
    Json object = Json::object();
    object["bytes"] = file.bytes;
    object["name"] = file.name;
    object["note"] = file.note ? Json(*file.note) : Json(nullptr);
    object["path"] = path_text(file.path);
    return object;
}

Json file_error_json(const FileError& error) {
    return Json::object({{"message", error.message}, {"path", error.path}});
}

std::string error_text(const std::exception& error) {
    return lossy_utf8(error.what());
}

void emit_progress(Shell& shell, std::string_view job_id, std::uint64_t done, std::uint64_t total,
                   std::string_view current) {
    Json payload = Json::object();
    payload["current"] = std::string(current);
    payload["done"] = done;
    payload["jobId"] = std::string(job_id);
    payload["total"] = total;
    // Noted before it goes out: a page that asks after hearing it never gets an older state.
    try {
        job_status().progressed(payload);
    } catch (...) {
        // Out of memory: the event still goes out.
    }
    emit_quietly(shell, "op-progress", payload);
}

void emit_quietly(Shell& shell, const std::string& event, const Json& payload) noexcept {
    try {
        shell.emit(event, payload);
    } catch (...) {
        // Emission failures are not the job's concern.
    }
}

}  // namespace pixmarl::app
