// The command table. Every command but the two dialogs runs to its answer on the calling
// thread; the dialogs are handed to the shell, which answers them when they close.
#include "core/dispatcher.hpp"

#include <functional>
#include <string_view>

#include "core/command_args.hpp"
#include "core/inspect_commands.hpp"
#include "core/job_engine.hpp"
#include "core/job_records.hpp"
#include "pixmarl/error.hpp"

namespace pixmarl::app {
namespace {

// A command that answers on the calling thread: its arguments taken in the table's order, its
// body run, its JSON answer returned; a rejection is thrown as a pixmarl::Error.
using SyncCommand = Json (*)(Shell& shell, const CommandArgs& args);

Json start_op_command(Shell& shell, const CommandArgs& args) {
    std::string op = args.text("op");
    std::vector<std::string> paths = args.texts("paths");
    std::string out_dir = args.text("outDir");
    Json params = args.value("params");
    return start_op(shell, std::move(op), std::move(paths), std::move(out_dir), std::move(params));
}

Json cancel_op_command(Shell&, const CommandArgs& args) {
    return cancel_op(args.text("jobId"));
}

Json probe_images_command(Shell&, const CommandArgs& args) {
    return probe_images(args.texts("paths"));
}

Json exif_read_command(Shell&, const CommandArgs& args) {
    return exif_read(args.text("path"));
}

Json open_path_command(Shell&, const CommandArgs& args) {
    return open_path(args.text("path"));
}

Json app_version_command(Shell&, const CommandArgs&) {
    return app_version();
}

struct SyncEntry {
    std::string_view name;
    SyncCommand run;
};

constexpr SyncEntry kSyncCommands[] = {
    {"start_op", start_op_command},         {"cancel_op", cancel_op_command},
    {"probe_images", probe_images_command}, {"exif_read", exif_read_command},
    {"open_path", open_path_command},       {"app_version", app_version_command},
};

void answer(const Reply& reply, const std::function<Json()>& body) {
    Json value;
    try {
        value = body();
    } catch (const std::exception& e) {
        // pixmarl::Error carries the page's text; anything else is a fault, still answered.
        reply.reject(error_text(e));
        return;
    }
    reply.resolve(std::move(value));
}

}  // namespace

bool dispatch_command(Shell& shell, const std::string& name, const Json& args, Reply reply) {
    for (const SyncEntry& command : kSyncCommands) {
        if (command.name != name) continue;
        answer(reply, [&] { return command.run(shell, CommandArgs(command.name, args)); });
        return true;
    }
    // The close commands belong to the shell, which answers them; their arguments are taken here.
    if (name == "resolve_close") {
        CommandArgs taken(name, args);
        std::string action;
        bool remember = false;
        try {
            action = taken.text("action");
            remember = taken.flag("remember");
        } catch (const Error& e) {
            reply.reject(error_text(e));
            return true;
        }
        shell.resolve_close(action, remember, std::move(reply));
        return true;
    }
    if (name == "get_close_action") {
        shell.get_close_action(std::move(reply));
        return true;
    }
    if (name == "pick_images") {
        shell.pick_images(std::move(reply));
        return true;
    }
    if (name == "pick_save_dir") {
        shell.pick_save_dir(std::move(reply));
        return true;
    }
    return false;
}

std::string command_not_found_text(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

void dispatch_or_reject(Shell& shell, const std::string& name, const Json& args, Reply reply) {
    if (!dispatch_command(shell, name, args, reply)) reply.reject(command_not_found_text(name));
}

}  // namespace pixmarl::app
