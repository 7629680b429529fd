// The command protocol: names, arguments taken by key, the shell's rejection texts, and which
// calls reach their bodies.
#include "core/dispatcher.hpp"

#include <future>
#include <thread>

#include "support/app_test_support.hpp"

namespace pixmarl::app {
namespace {

using test::call;
using test::RecordingShell;

// Names are matched exactly: another case, a trailing blank or an empty name finds no command.
// dispatch_command then returns false and leaves the Reply untouched, so the caller has to reject
// the call itself. The text repeats the name as given, so the empty name leaves two blanks in a
// row.
TEST(Dispatcher, UnknownNamesAreLeftToTheShell) {
    RecordingShell shell;
    for (const char* name : {"Start_op", "start_op ", "APP_VERSION", "nope", ""}) {
        bool answered = false;
        bool handled = dispatch_command(
            shell, name, Json::object(),
            Reply([&](Json) { answered = true; }, [&](std::string) { answered = true; }));
        EXPECT_FALSE(handled) << name;
        EXPECT_FALSE(answered) << name;
        EXPECT_EQ(call(shell, name, "{}").rejection, "Command " + std::string(name) + " not found");
    }
}

// `args` is JSON text, parsed when the case runs. The pointers refer to string literals, which
// outlive the registration of the table at program start.
struct ArgsCase {
    const char* command;
    const char* args;
    const char* rejection;
};

class ArgumentRejection : public testing::TestWithParam<ArgsCase> {};

// An absent answer and the exact text show the rejection. The two empty lists show that nothing
// went further: no event was emitted by a job, and no close choice reached the shell.
TEST_P(ArgumentRejection, IsTheShellsTextAndRunsNoBody) {
    const ArgsCase& c = GetParam();
    RecordingShell shell;
    test::CallResult result = call(shell, c.command, c.args);
    EXPECT_FALSE(result.answer);
    EXPECT_EQ(result.rejection, c.rejection);
    EXPECT_TRUE(shell.events().empty());
    EXPECT_TRUE(shell.close_calls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentRejection,
    testing::Values(
        ArgsCase{"start_op", R"({"paths": [], "outDir": "/tmp", "params": {}})",
                 "invalid args `op` for command `start_op`: command start_op missing required key "
                 "op"},
        // Only the first failing argument is reported.
        ArgsCase{"start_op", R"({"outDir": "/tmp", "params": {}})",
                 "invalid args `op` for command `start_op`: command start_op missing required key "
                 "op"},
        ArgsCase{"start_op", R"({"op": "convert", "paths": ["a.png"], "outDir": "/tmp"})",
                 "invalid args `params` for command `start_op`: command start_op missing "
                 "required key params"},
        ArgsCase{"start_op", R"({"op": "convert", "paths": "a.png", "outDir": "/t", "params": 1})",
                 "invalid args `paths` for command `start_op`: invalid type: string \"a.png\", "
                 "expected a sequence"},
        ArgsCase{"start_op", R"({"op": "convert", "paths": ["a", 7], "outDir": "/t", "params": 1})",
                 "invalid args `paths` for command `start_op`: invalid type: integer `7`, "
                 "expected a string"},
        ArgsCase{"start_op", R"({"op": "convert", "paths": {}, "outDir": "/t", "params": 1})",
                 "invalid args `paths` for command `start_op`: invalid type: map, expected a "
                 "sequence"},
        ArgsCase{"start_op", R"({"op": null, "paths": [], "outDir": "/t", "params": 1})",
                 "invalid args `op` for command `start_op`: invalid type: null, expected a string"},
        ArgsCase{"start_op", R"({"op": "convert", "paths": [], "outDir": -3, "params": 1})",
                 "invalid args `outDir` for command `start_op`: invalid type: integer `-3`, "
                 "expected a string"},
        ArgsCase{"start_op", R"({"op": true, "paths": [], "outDir": "/t", "params": 1})",
                 "invalid args `op` for command `start_op`: invalid type: boolean `true`, "
                 "expected a string"},
        ArgsCase{"start_op", R"({"op": [1], "paths": [], "outDir": "/t", "params": 1})",
                 "invalid args `op` for command `start_op`: invalid type: sequence, expected a "
                 "string"},
        ArgsCase{"cancel_op", R"({"jobId": 1.5})",
                 "invalid args `jobId` for command `cancel_op`: invalid type: floating point "
                 "`1.5`, expected a string"},
        ArgsCase{"cancel_op", R"({"jobId": 2.0})",
                 "invalid args `jobId` for command `cancel_op`: invalid type: floating point "
                 "`2.0`, expected a string"},
        ArgsCase{"cancel_op", R"({"jobId": 1e20})",
                 "invalid args `jobId` for command `cancel_op`: invalid type: floating point "
                 "`1e20`, expected a string"},
        ArgsCase{"cancel_op", R"({"jobId": 1e15})",
                 "invalid args `jobId` for command `cancel_op`: invalid type: floating point "
                 "`1000000000000000.0`, expected a string"},
        ArgsCase{"cancel_op", R"({"jobId": -1.5e-7})",
                 "invalid args `jobId` for command `cancel_op`: invalid type: floating point "
                 "`-1.5e-7`, expected a string"},
        ArgsCase{"cancel_op", R"({"jobId": 0.00012})",
                 "invalid args `jobId` for command `cancel_op`: invalid type: floating point "
                 "`0.00012`, expected a string"},
        // Beyond 2^64 - 1 an integer is read as a floating-point number.
        ArgsCase{"cancel_op", R"({"jobId": 18446744073709551616})",
                 "invalid args `jobId` for command `cancel_op`: invalid type: floating point "
                 "`1.8446744073709552e19`, expected a string"},
        ArgsCase{"cancel_op", R"({"jobId": 18446744073709551615})",
                 "invalid args `jobId` for command `cancel_op`: invalid type: integer "
                 "`18446744073709551615`, expected a string"},
        ArgsCase{"cancel_op", R"({})",
                 "invalid args `jobId` for command `cancel_op`: command cancel_op missing "
                 "required key jobId"},
        // Arguments that are no object have no keys.
        ArgsCase{"cancel_op", R"(["job-1-0"])",
                 "invalid args `jobId` for command `cancel_op`: command cancel_op missing "
                 "required key jobId"},
        ArgsCase{"probe_images", R"({"paths": null})",
                 "invalid args `paths` for command `probe_images`: invalid type: null, expected "
                 "a sequence"},
        ArgsCase{"exif_read", R"({"paths": ["a.jpg"]})",
                 "invalid args `path` for command `exif_read`: command exif_read missing "
                 "required key path"},
        ArgsCase{"open_path", R"({"path": 5})",
                 "invalid args `path` for command `open_path`: invalid type: integer `5`, "
                 "expected a string"},
        // Quotes, backslashes and controls are shown escaped.
        ArgsCase{"probe_images", R"({"paths": "a\"b\\c\n\t\u0001é"})",
                 "invalid args `paths` for command `probe_images`: invalid type: string "
                 "\"a\\\"b\\\\c\\n\\t\\u{1}é\", expected a sequence"},
        ArgsCase{"resolve_close", R"({"action": "tray", "remember": "yes"})",
                 "invalid args `remember` for command `resolve_close`: invalid type: string "
                 "\"yes\", expected a boolean"},
        ArgsCase{"resolve_close", R"({"remember": false})",
                 "invalid args `action` for command `resolve_close`: command resolve_close "
                 "missing required key action"}));

// Copying or writing a JSON value recurses once a level: a call nested far deeper than the page
// ever sends is refused before anything walks it, and the caller lives on.
TEST(Dispatcher, ArgumentsNestedTooDeepAreRefused) {
    // {"paths": [[…]]} with the arguments object as the first level.
    auto nested_paths = [](std::size_t levels) {
        // The arguments object is one level, so the arrays make up the rest: 128 levels are the
        // object and 127 arrays. The first element of `paths` is then itself an array, hence
        // "sequence, expected a string" at the bound.
        const std::size_t arrays = levels - 1;
        return Json::parse(R"({"paths": )" + std::string(arrays, '[') + std::string(arrays, ']') +
                           "}");
    };
    const std::string too_deep = "调用参数嵌套过深（超过 128 层）";
    RecordingShell shell;
    // At the bound the call reaches the shell's own argument check.
    EXPECT_EQ(call(shell, "probe_images", nested_paths(128)).rejection,
              "invalid args `paths` for command `probe_images`: invalid type: sequence, "
              "expected a string");
    // 129 is the first depth past the bound; the two large ones would exhaust the stack if
    // anything recursed over the value before the check.
    for (std::size_t levels : {129, 100'000, 1'000'000}) {
        const Json args = nested_paths(levels);
        // These arguments lack `op`, `jobId`, `action` and `remember`, so three of the commands
        // would report a missing key if their arguments were checked first. The nesting text shows
        // that depth is tested before keys.
        for (const char* name : {"probe_images", "start_op", "cancel_op", "resolve_close"}) {
            EXPECT_EQ(call(shell, name, args).rejection, too_deep) << name << " " << levels;
        }
    }
    // Objects count as arrays do, also where no argument is taken.
    auto nested_objects = [](std::size_t levels) {
        // The innermost {} is the last level, so the loop adds levels - 1 openings and as many
        // closings follow it: 3 gives {"x": {"x": {}}}.
        std::string text;
        for (std::size_t i = 1; i < levels; ++i) text += R"({"x": )";
        return Json::parse(text + "{}" + std::string(levels - 1, '}'));
    };
    // app_version reads no argument, yet it answers at 128 levels and is refused at 129, so the
    // bound belongs to the call and not to the reading of a key.
    EXPECT_EQ(call(shell, "app_version", nested_objects(128)).answer,
              Json::object({{"version", "1.1.0"}}));
    EXPECT_EQ(call(shell, "app_version", nested_objects(129)).rejection, too_deep);
    EXPECT_TRUE(shell.close_calls.empty());
    EXPECT_TRUE(shell.events().empty());
    // Unknown names are still the shell's.
    EXPECT_EQ(call(shell, "nope", nested_paths(100'000)).rejection, "Command nope not found");
}

TEST(Dispatcher, RejectedStartLeavesTheEngineFree) {
    RecordingShell shell;
    test::TempDir dir;
    // `params` is missing, so the call is rejected before the body could look at the operation's
    // name.
    EXPECT_TRUE(call(shell, "start_op", R"({"op": "icons", "paths": ["a.png"], "outDir": "/t"})")
                    .rejection);
    // A start whose body runs is accepted: the rejection never claimed the engine.
    test::FinishedJob job = test::run_job(shell, "icons", {"a.png"}, dir / "out", nullptr);
    // An unknown operation is no argument error: the start is accepted and the failure comes with
    // the finished event. Getting this text, and not a refusal of the start, proves that the
    // engine was free.
    EXPECT_EQ(job.finished["error"], "未知操作: icons");
}

TEST(Dispatcher, NullParamsReachTheBody) {
    RecordingShell shell;
    test::TempDir dir;
    const std::string out = (dir / "out").string();
    // A key that is present with null counts as given, unlike a missing one, so `params` passes
    // the argument check and the rejection is the operation's own.
    test::CallResult result = call(
        shell, "start_op",
        Json::object(
            {{"op", "qrcode"}, {"paths", Json::array()}, {"outDir", out}, {"params", nullptr}}));
    EXPECT_EQ(result.rejection, "qrcode 需要 texts 参数");
    // The test never creates this folder. That it exists after a rejected call shows that the body
    // makes the output folder before it looks at the operation's parameters.
    EXPECT_TRUE(std::filesystem::is_directory(out));
}

TEST(Dispatcher, ExtraKeysAreIgnored) {
    RecordingShell shell;
    EXPECT_EQ(call(shell, "app_version", R"({"verbose": true})").answer,
              Json::parse(R"({"version": "1.1.0"})"));
    // No job was started here, and still a cancel for an id that matches nothing is answered with
    // ok rather than rejected.
    EXPECT_EQ(call(shell, "cancel_op", R"({"jobId": "job-0-0", "force": 1})").answer,
              Json::parse(R"({"ok": true})"));
}

TEST(Dispatcher, CloseCommandsGoToTheShell) {
    RecordingShell shell;
    EXPECT_EQ(call(shell, "get_close_action", R"({"anything": [1, 2]})").answer,
              Json::parse(R"({"action": "tray"})"));
    // "ask" is a valid string, so it passes the argument check; the refusal of its value is the
    // shell's.
    EXPECT_EQ(call(shell, "resolve_close", R"({"action": "ask", "remember": false})").rejection,
              "action 必须是 tray 或 quit");
    EXPECT_EQ(call(shell, "resolve_close", R"({"action": "quit", "remember": true})").answer,
              Json::parse(R"({"ok": true})"));
    using Close = std::pair<std::string, bool>;
    // The refused "ask" is in the list too, in call order, which shows that the dispatcher hands
    // the action on without judging it.
    EXPECT_EQ(shell.close_calls, (std::vector<Close>{{"ask", false}, {"quit", true}}));
}

// null is no object, and a command with a required key would be rejected for it, but a dialog call
// still goes through. The second call shows that a rejection by the shell reaches the caller with
// its text unchanged.
TEST(Dispatcher, DialogsGoToTheShellWithoutArguments) {
    RecordingShell shell;
    // The arguments of a dialog call are not looked at.
    EXPECT_EQ(call(shell, "pick_images", "null").answer,
              Json::parse(R"({"names": ["a.png"], "paths": ["/pictures/a.png"]})"));
    EXPECT_EQ(call(shell, "pick_save_dir", "{}").rejection, "目录对话框失败: test");
}

// The page may say where a dialog opens and what the pick is for; neither is required, and a
// hint of another type is ignored rather than refusing the call.
TEST(Dispatcher, DialogsTakeTheirOptionalHints) {
    struct Case {
        const char* command;
        const char* args;
        std::vector<std::string> start_dirs;
        std::string purpose;
    };
    // Elements of startDirs that are no strings are dropped one by one and the rest keep their
    // order: [5, "/a", null, ["/b"], "/c"] gives "/a" and "/c", with the nested "/b" not lifted
    // out. A bare string in place of the list gives no folders, not a list of one, and a purpose
    // of another type reads as empty.
    const Case cases[] = {
        {"pick_images",
         R"({"startDirs": ["/p/photos", "/out"], "purpose": "files"})",
         {"/p/photos", "/out"},
         "files"},
        {"pick_save_dir",
         R"({"startDirs": ["/out"], "purpose": "outDir", "more": 1})",
         {"/out"},
         "outDir"},
        {"pick_images",
         R"({"startDirs": [5, "/a", null, ["/b"], "/c"], "purpose": 7})",
         {"/a", "/c"},
         ""},
        {"pick_save_dir", R"({"startDirs": "/out", "purpose": null})", {}, ""},
        {"pick_images", "[]", {}, ""},
        {"pick_save_dir", "null", {}, ""},
    };
    for (const Case& c : cases) {
        RecordingShell shell;
        const test::CallResult result = call(shell, c.command, Json::parse(c.args));
        // The recording shell answers pick_images and rejects pick_save_dir with this text; either
        // outcome means that the call got as far as the shell.
        EXPECT_TRUE(result.answer || result.rejection == "目录对话框失败: test") << c.args;
        // A new shell for each row makes the count that of this call alone. The assertion ends the
        // test when the request is missing, since the lines below index into the list.
        ASSERT_EQ(shell.dialog_requests.size(), 1u) << c.args;
        EXPECT_EQ(shell.dialog_requests[0].start_dirs, c.start_dirs) << c.args;
        EXPECT_EQ(shell.dialog_requests[0].purpose, c.purpose) << c.args;
    }
}

// A desktop whose folder dialog stays open until the test closes it.
class OpenDialogShell final : public Shell {
  public:
    void emit(const std::string&, const Json&) override {}
    void pick_images(const DialogRequest&, Reply reply) override {
        held.push_back(std::move(reply));
    }
    void pick_save_dir(const DialogRequest&, Reply reply) override {
        held.push_back(std::move(reply));
    }
    void get_close_action(Reply reply) override { reply.reject("unused"); }
    void resolve_close(const std::string&, bool, Reply reply) override { reply.reject("unused"); }
    std::vector<Reply> held;
};

TEST(Dispatcher, OtherCallsAreServedWhileADialogIsOpen) {
    OpenDialogShell shell;
    std::optional<Json> dialog_answer;
    // This must return with the dialog still unanswered. The same thread resolves the reply
    // further down, so a dispatcher that waited for it would hang here.
    EXPECT_TRUE(dispatch_command(
        shell, "pick_save_dir", Json::object(),
        Reply([&](Json value) { dialog_answer = std::move(value); }, [](std::string) {})));
    ASSERT_EQ(shell.held.size(), 1u);
    EXPECT_FALSE(dialog_answer);
    EXPECT_EQ(call(shell, "cancel_op", R"({"jobId": "job-1-1"})").answer,
              Json::parse(R"({"ok": true})"));
    // The late answer must reach the callback given at the start, after another call has been
    // served in between, and with its null path passed on as it is.
    shell.held[0].resolve(Json::parse(R"({"path": null})"));
    EXPECT_EQ(dialog_answer, Json::parse(R"({"path": null})"));
}

// A slow or stuck file must never hold the thread that delivers page calls: the commands that
// touch files answer from another thread, the others where they were called.
TEST(Dispatcher, CommandsThatTouchFilesAnswerFromAnotherThread) {
    test::TempDir dir;
    RecordingShell shell;
    const std::string folder = dir.path().string();
    // Whether a call succeeds is of no interest here: a folder stands in for an image, a path is
    // missing and a list is empty, and an answer and a rejection are recorded alike. The arguments
    // only have to be complete, so that the bodies run.
    const std::pair<const char*, Json> calls[] = {
        {"probe_images", {{"paths", {folder}}}},
        {"exif_read", {{"path", folder}}},
        {"open_path", {{"path", folder + "/missing"}}},
        {"start_op",
         {{"op", "convert"},
          {"paths", Json::array()},
          {"outDir", folder},
          {"params", Json::object()}}},
        {"app_version", Json::object()},
        {"cancel_op", {{"jobId", "job-1-1"}}},
    };
    for (const auto& [name, args] : calls) {
        // Each call gets its own promise, because one can be set only once; a second reply to the
        // same call would throw.
        std::promise<std::thread::id> answered_on;
        auto record = [&] { answered_on.set_value(std::this_thread::get_id()); };
        EXPECT_TRUE(dispatch_command(
            shell, name, args, Reply([&](Json) { record(); }, [&](std::string) { record(); })));
        // get() waits for the reply, which keeps the promise and `record`, captured by reference,
        // in scope while another thread answers. The calling thread is still running, so no other
        // thread can share its id and the comparison is exact.
        const bool elsewhere = answered_on.get_future().get() != std::this_thread::get_id();
        // The string_view makes this a comparison of text; two const char* would be compared as
        // addresses.
        const bool touches_files =
            std::string_view(name) != "app_version" && std::string_view(name) != "cancel_op";
        EXPECT_EQ(elsewhere, touches_files) << name;
    }
}

}  // namespace
}  // namespace pixmarl::app
