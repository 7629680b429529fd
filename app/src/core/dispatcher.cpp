// The command table. The commands that touch the file system run on a thread of their own and
// answer from there; the others answer on the calling thread, but for the dialogs and the close
// commands, which are handed to the shell.
#include "core/dispatcher.hpp"

#include <functional>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/command_args.hpp"
#include "core/inspect_commands.hpp"
#include "core/job_engine.hpp"
#include "core/job_records.hpp"
#include "pixmarl/error.hpp"

namespace pixmarl::app {
namespace {

// The body of a command of the table: its arguments taken in the table's order, its work done,
// its JSON answer returned; a rejection is thrown as a pixmarl::Error.
using CommandBody = Json (*)(Shell& shell, const CommandArgs& args);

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

Json current_job_command(Shell&, const CommandArgs&) {
    return current_job();
}

struct TableEntry {
    std::string_view name;
    CommandBody run;
    // Touches the file system: answered from a thread of its own, so that a slow or stuck file
    // (a FIFO, a device, a hung network mount) never holds the thread that delivers page calls.
    bool touches_files;
};

constexpr TableEntry kCommandTable[] = {
    {"start_op", start_op_command, true},         {"cancel_op", cancel_op_command, false},
    {"probe_images", probe_images_command, true}, {"exif_read", exif_read_command, true},
    {"open_path", open_path_command, true},       {"app_version", app_version_command, false},
    {"current_job", current_job_command, false},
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

void run(Shell& shell, const TableEntry& command, const Json& args, const Reply& reply) {
    answer(reply, [&] { return command.run(shell, CommandArgs(command.name, args)); });
}

// The commands that the shell answers; their arguments, if any, are taken here all the same.
constexpr std::string_view kShellCommands[] = {"resolve_close", "get_close_action", "pick_images",
                                               "pick_save_dir"};

// The optional hints of a dialog call. The table gives the dialogs no arguments, so nothing here
// is required and nothing refuses the call: a hint of another JSON type counts as absent, and so
// does a folder that is not a text.
DialogRequest dialog_request(const Json& args) {
    DialogRequest request;
    if (!args.is_object()) return request;
    if (const auto dirs = args.find("startDirs"); dirs != args.end() && dirs->is_array()) {
        for (const Json& dir : *dirs) {
            if (dir.is_string()) request.start_dirs.push_back(dir.get<std::string>());
        }
    }
    if (const auto purpose = args.find("purpose"); purpose != args.end() && purpose->is_string()) {
        request.purpose = purpose->get<std::string>();
    }
    return request;
}

bool is_command(const std::string& name) {
    for (const TableEntry& command : kCommandTable) {
        if (command.name == name) return true;
    }
    for (std::string_view shell_command : kShellCommands) {
        if (shell_command == name) return true;
    }
    return false;
}

}  // namespace

bool dispatch_command(Shell& shell, const std::string& name, const Json& args, Reply reply) {
    if (!is_command(name)) return false;
    // Before anything copies or walks the arguments.
    if (nests_deeper_than(args, kMaxArgsDepth)) {
        reply.reject(args_too_deep_text());
        return true;
    }
    for (const TableEntry& command : kCommandTable) {
        if (command.name != name) continue;
        if (!command.touches_files) {
            run(shell, command, args, reply);
            return true;
        }
        try {
            std::thread([&shell, &command, args, reply] {
                run(shell, command, args, reply);
            }).detach();
        } catch (const std::system_error&) {
            run(shell, command, args, reply);  // no thread to be had: answer here, late
        }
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
        shell.pick_images(dialog_request(args), std::move(reply));
        return true;
    }
    if (name == "pick_save_dir") {
        shell.pick_save_dir(dialog_request(args), std::move(reply));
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
