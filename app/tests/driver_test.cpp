// pixmarl-driver: calls in, one JSON line per answer, rejection and event out.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include "support/app_test_support.hpp"

namespace pixmarl::app {
namespace {

using test::TempDir;

// Comparing the dumped text instead of the values also pins the order of the keys and how numbers
// and nulls are written.
std::string quoted_json(const Json& value) {
    return value.dump();
}

std::string call_line(const std::string& cmd, const Json& args) {
    return Json::object({{"cmd", cmd}, {"args", args}}).dump();
}

// The calls run in one driver process, so their order matters: the close action remembered by one
// call is read back by a later one.
TEST(Driver, AnswersRejectionsAndTheShellsOwnCommands) {
    TempDir dir;
    // Thirteen lines go in and twelve come out, because the empty second line is skipped without
    // an answer. One call leaves out "args" altogether and another passes an unknown argument "x";
    // both are answered normally.
    const std::vector<std::string> calls = {
        R"({"cmd": "app_version", "args": {}})",
        "",
        R"({"cmd": "App_version", "args": {}})",
        R"({"cmd": "cancel_op", "args": {"jobId": 5}})",
        R"({"cmd": "cancel_op", "args": {"jobId": "job-1-1"}})",
        R"({"cmd": "pick_images"})",
        R"({"cmd": "pick_save_dir", "args": {}})",
        R"({"cmd": "get_close_action", "args": {"x": 1}})",
        R"({"cmd": "resolve_close", "args": {"action": "ask", "remember": true}})",
        R"({"cmd": "resolve_close", "args": {"action": "tray", "remember": true}})",
        R"({"cmd": "get_close_action", "args": {}})",
        R"({"cmd": "start_op", "args": {"op": "convert", "paths": [], "outDir": "o", "params": {}}})",
        "not json",
    };
    // Answers come in call order. The close action reads "ask" at first, the attempt to set "ask"
    // is rejected, and after "tray" is accepted the next read gives "tray". Cancelling a job id
    // that was never started still answers ok.
    const std::vector<std::string> expected = {
        R"({"answer":{"version":"1.1.0"}})",
        R"({"reject":"Command App_version not found"})",
        R"({"reject":"invalid args `jobId` for command `cancel_op`: invalid type: integer `5`, expected a string"})",
        R"({"answer":{"ok":true}})",
        // A desktop with nobody at it: both dialogs answer as cancelled.
        R"({"answer":{"names":[],"paths":[]}})",
        R"({"answer":{"path":null}})",
        R"({"answer":{"action":"ask"}})",
        R"({"reject":"action 必须是 tray 或 quit"})",
        R"({"answer":{"ok":true}})",
        R"({"answer":{"action":"tray"}})",
        R"({"reject":"请先选择图片"})",
        R"({"reject":"invalid call line: not json"})",
    };
    std::vector<std::string> lines;
    for (const Json& line : test::run_driver(calls, dir.path())) lines.push_back(quoted_json(line));
    EXPECT_EQ(lines, expected);
}

// Nothing knows an operation named icons, so the job ends in failure without needing a.png to
// exist. That is enough here: a failed job still reports progress, finishes and stays visible
// through current_job.
TEST(Driver, CurrentJobIsNullUntilTheProcessStartsOne) {
    TempDir dir;
    const std::vector<Json> lines =
        test::run_driver({R"({"cmd": "current_job", "args": {}})",
                          call_line("start_op", Json::object({{"op", "icons"},
                                                              {"paths", {"a.png"}},
                                                              {"outDir", (dir / "out").string()},
                                                              {"params", nullptr}})),
                          R"({"cmd": "current_job"})"},
                         dir.path());
    // null; the start's answer and its job's two events, in any order; the ended job.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].dump(), R"({"answer":null})");
    Json progress, finished;
    for (std::size_t i = 1; i < 4; ++i) {
        if (lines[i].value("event", "") == "op-progress") progress = lines[i]["payload"];
        if (lines[i].value("event", "") == "op-finished") finished = lines[i]["payload"];
    }
    // Stops here if no op-finished came, because the expected value below takes the job id out of
    // this payload.
    ASSERT_TRUE(finished.is_object());
    // The last call must repeat both payloads exactly as the events carried them, next to running
    // false and the total of 1 for the single path.
    EXPECT_EQ(lines[4]["answer"].dump(), Json::object({{"finished", finished},
                                                       {"jobId", finished["jobId"]},
                                                       {"op", "icons"},
                                                       {"progress", progress},
                                                       {"running", false},
                                                       {"total", 1}})
                                             .dump());
}

// A batch through the driver: its images are made ahead and its archive is deflated ahead on
// the pool, the archive is written whole, and the driver ends cleanly after it.
TEST(Driver, ABatchWritesItsArchive) {
    TempDir dir;
    Json paths = Json::array();
    // Even indexes give PNG and odd ones JPEG, with widths from 60 to 65, so i = 3 makes p3.jpg at
    // 63 by 40. Each picture is wider than the maxSide of 32 asked for below.
    for (int i = 0; i < 6; ++i) {
        paths.push_back(
            test::make_picture(dir / ("p" + std::to_string(i) + (i % 2 ? ".jpg" : ".png")), 60 + i,
                               40, i % 2 ? OutFormat::Jpg : OutFormat::Png));
    }
    // Two separate driver processes do the same work, each into its own output folder, so the
    // archive of the first run is not in the way of the second.
    for (int run = 0; run < 2; ++run) {
        const std::filesystem::path out = dir / ("out-" + std::to_string(run));
        const std::vector<Json> lines = test::run_driver(
            {call_line("start_op", {{"op", "batch"},
                                    {"paths", paths},
                                    {"outDir", out.string()},
                                    {"params", {{"maxSide", 32}, {"watermarkText", "水印"}}}})},
            dir.path());
        // Must hold before back(), which is undefined on an empty vector.
        ASSERT_FALSE(lines.empty());
        // The job's end is the last line out, since there is no later call and the driver waits
        // for the job before it exits.
        const Json& finished = lines.back();
        ASSERT_EQ(finished["event"], "op-finished") << finished;
        ASSERT_EQ(finished["payload"]["ok"], true) << finished;
        const std::string archive = finished["payload"]["files"][0]["path"];
        EXPECT_EQ(finished["payload"]["files"][0]["note"], "共处理 6 张");
        // With -t, unzip reads every member back and checks it against its stored CRC, so a
        // truncated or badly deflated archive shows up here and not just a wrong list of names.
        test::run_tool("unzip -tq " + test::shell_quote(archive));
        // zipinfo -1 prints bare names in the order of the archive's directory. The text therefore
        // checks that the pictures made ahead on the pool are still stored in the order of the
        // input paths, under their own names.
        EXPECT_EQ(test::run_tool("zipinfo -1 " + test::shell_quote(archive)),
                  "p0.png\np1.jpg\np2.png\np3.jpg\np4.png\np5.jpg\n");
    }
}

// The lines of a driver run with the index of each.
struct JobLines {
    // SIZE_MAX stands for "not seen". It is greater than any real index, so a job that never
    // finished also fails the comparisons that want its end before another line.
    std::size_t answer = SIZE_MAX;
    std::size_t finished = SIZE_MAX;
    std::vector<Json> events;
};

// Gathers the events of one job. `start_answer` must be the index of an answer that holds a jobId:
// the lines are const, and reading an absent key of a const Json is not allowed.
JobLines lines_of(const std::vector<Json>& lines, std::size_t start_answer) {
    JobLines job;
    job.answer = start_answer;
    const std::string id = lines[start_answer]["answer"]["jobId"];
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Json& line = lines[i];
        // The check for "event" has to come first, as answers and rejections have no "payload" to
        // look into.
        if (!line.contains("event") || line["payload"].value("jobId", "") != id) continue;
        job.events.push_back(line);
        if (line["event"] == "op-finished") job.finished = i;
    }
    return job;
}

TEST(Driver, WaitsForEachJobBeforeTheNextCall) {
    TempDir dir;
    const std::string a = test::make_picture(dir / "a.png");
    const std::string b = (dir / "b.png").string();
    // A file that exists but does not decode, placed between two good pictures, shows that one
    // failure does not end the convert job.
    test::write_text(b, "not a picture");
    const std::string c = test::make_picture(dir / "c.png");
    const std::string out = (dir / "out").string();
    const std::vector<std::string> calls = {
        call_line("start_op",
                  {{"op", "icons"}, {"paths", {a, b}}, {"outDir", out}, {"params", {}}}),
        call_line("start_op", {{"op", "convert"},
                               {"paths", {a, b, c}},
                               {"outDir", out},
                               {"params", {{"format", "bmp"}}}}),
        call_line("app_version", Json::object()),
        // The last call starts a job: the driver still waits for its end.
        call_line("start_op", {{"op", "qrcode"},
                               {"paths", Json::array()},
                               {"outDir", out},
                               {"params", Json::parse(R"({"texts": ["x", 2, "y"]})")}}),
    };
    const std::vector<Json> lines = test::run_driver(calls, dir.path());

    std::vector<std::size_t> answers;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Checks the shape of every line: an event has the two keys "event" and "payload",
        // anything else has just "answer" or "reject".
        ASSERT_EQ(lines[i].size(), lines[i].contains("event") ? 2u : 1u) << lines[i];
        if (lines[i].contains("answer") || lines[i].contains("reject")) answers.push_back(i);
    }
    // Four calls give four outcomes in call order, so answers[i] belongs to calls[i]. The lookups
    // below rely on this.
    ASSERT_EQ(answers.size(), 4u);
    const JobLines icons = lines_of(lines, answers[0]);
    const JobLines convert = lines_of(lines, answers[1]);
    const JobLines qrcode = lines_of(lines, answers[3]);
    // The job's last line must come before the answer to the call after it: icons ends before
    // convert is answered, and convert ends before app_version is.
    EXPECT_LT(icons.finished, answers[1]);
    EXPECT_LT(convert.finished, answers[2]);
    EXPECT_NE(qrcode.finished, SIZE_MAX);
    // Nothing may follow the end of the last job, which shows that the driver neither left early
    // nor wrote anything after it.
    EXPECT_EQ(qrcode.finished, lines.size() - 1);
    EXPECT_EQ(lines[answers[2]], Json::parse(R"({"answer": {"version": "1.1.0"}})"));

    // Keeps the progress payloads as text in the order of arrival, so a swapped, repeated or lost
    // event shows up in the comparison.
    auto progress = [](const JobLines& job) {
        std::vector<std::string> out;
        for (const Json& e : job.events) {
            if (e["event"] == "op-progress") out.push_back(e["payload"].dump());
        }
        return out;
    };
    const std::string icons_id = lines[answers[0]]["answer"]["jobId"];
    EXPECT_EQ(lines[answers[0]]["answer"]["total"], 2);
    // Two paths were given, yet one progress event is expected: the unknown operation fails the
    // job as a whole at the first picture, before b.png is reached.
    EXPECT_EQ(progress(icons), std::vector<std::string>{R"({"current":"a.png","done":0,"jobId":")" +
                                                        icons_id + R"(","total":2})"});
    EXPECT_EQ(lines[icons.finished]["payload"].dump(),
              R"({"error":"未知操作: icons","errors":[],"files":[],"jobId":")" + icons_id +
                  R"(","ok":false,"outDir":")" + out + R"("})");

    const std::string convert_id = lines[answers[1]]["answer"]["jobId"];
    std::vector<std::string> expected;
    int done = 0;
    // Progress is reported before each picture, with the number already done, and once more at the
    // end with an empty name. Three pictures thus give four events, with done at 0, 1, 2 and 3;
    // the picture that fails is counted like the others.
    for (const char* current : {"a.png", "b.png", "c.png", ""}) {
        expected.push_back(
            Json::object(
                {{"current", current}, {"done", done++}, {"jobId", convert_id}, {"total", 3}})
                .dump());
    }
    EXPECT_EQ(progress(convert), expected);
    const Json& finished = lines[convert.finished]["payload"];
    // The job counts as ok although b.png failed. Trouble with a single picture goes into
    // "errors", next to the files that were made.
    EXPECT_EQ(finished["ok"], true);
    ASSERT_EQ(finished["files"].size(), 2u);
    EXPECT_EQ(finished["files"][0]["name"], "a.bmp");
    EXPECT_EQ(finished["files"][1]["name"], "c.bmp");
    EXPECT_EQ(finished["errors"], Json::array({{{"message", "图片解码失败: " + b}, {"path", b}}}));

    // The total counts all three entries of "texts", the number 2 included, but two files come
    // out. Progress has three events here, where the three pictures of convert gave four.
    EXPECT_EQ(lines[answers[3]]["answer"]["total"], 3);
    EXPECT_EQ(progress(qrcode).size(), 3u);
    EXPECT_EQ(lines[qrcode.finished]["payload"]["files"].size(), 2u);
}

// A stand-in for the desktop's opener: it writes its arguments, one a line after their count,
// into a file of its own under $PIXMARL_OPEN_RECORDS.
void write_opener_stub(const std::filesystem::path& bin) {
    std::filesystem::create_directories(bin);
    const std::filesystem::path stub = bin / "xdg-open";
    // The record is written under a dot name and then renamed within the same folder, so a reader
    // sees it complete or not at all. The shell's process id keeps calls that overlap apart. A
    // call with the one argument /w/-x records the lines "1" and "/w/-x".
    test::write_text(stub,
                     "#!/bin/sh\n"
                     "tmp=\"$PIXMARL_OPEN_RECORDS/.$$\"\n"
                     "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } "
                     "> \"$tmp\"\n"
                     "mv \"$tmp\" \"$PIXMARL_OPEN_RECORDS/$$\"\n");
    ::chmod(stub.c_str(), 0755);
}

// The argument lists the stub recorded, once `count` have arrived (the driver does not wait
// for the opener).
std::vector<std::vector<std::string>> opener_calls(const std::filesystem::path& records,
                                                   std::size_t count) {
    // After 30 seconds the function returns whatever has arrived, so the caller has to check the
    // number of lists itself.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<std::string> names;
    while (true) {
        // Each round lists the folder afresh; without the clear, names from the round before would
        // be counted twice.
        names.clear();
        for (const std::string& name : test::list_folder(records)) {
            // Names with a leading dot are records the stub is still writing.
            if (name[0] != '.') names.push_back(name);
        }
        if (names.size() >= count || std::chrono::steady_clock::now() > give_up) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<std::vector<std::string>> calls;
    // The lists come in the order of the file names, which are process ids, so their order says
    // nothing about the order of the calls.
    for (const std::string& name : names) {
        std::vector<std::uint8_t> bytes = test::read_bytes(records / name);
        std::string text(bytes.begin(), bytes.end());
        std::vector<std::string> fields;
        std::size_t start = 0;
        // Each field ends at a newline and text after the last newline is dropped: "1\n/w\n" gives
        // "1" and "/w". An argument that itself held a newline would give more fields than its
        // count says.
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1) {
            fields.push_back(text.substr(start, end - start));
        }
        calls.push_back(fields);
    }
    return calls;
}

TEST(Driver, OpenPathHandsTheFolderAsTheOneArgument) {
    TempDir dir;
    const std::filesystem::path work = dir / "work";
    const std::filesystem::path records = dir / "records";
    // These names look like command line options. Handed on as they stand, they could be taken by
    // the opener as switches instead of folders.
    std::filesystem::create_directories(work / "-x");
    std::filesystem::create_directories(work / "--help");
    std::filesystem::create_directories(records);
    test::make_picture(work / "--help" / "pic.png");
    test::make_picture(work / "-y.png");
    write_opener_stub(dir / "bin");

    // Relative paths are taken from the driver's working folder.
    const std::vector<std::pair<std::string, std::filesystem::path>> opened = {
        {"-x", work / "-x"},
        {"--help", work / "--help"},
        {"--help/pic.png", work / "--help"},
        {"-y.png", work},
        {(work / "-x").string() + "/", work / "-x"},
    };
    std::vector<std::string> calls;
    for (const auto& [path, folder] : opened) {
        calls.push_back(call_line("open_path", {{"path", path}}));
    }
    // A path that does not exist is rejected with its text as it was given, and has no entry in
    // `opened`, so no record is expected for it.
    calls.push_back(call_line("open_path", {{"path", "-missing"}}));
    // The driver runs inside `work`, so "-x" means work/-x. The stub's folder goes in front of
    // PATH to be found before a real xdg-open, and the rest of PATH stays because the stub itself
    // needs mv.
    const std::vector<Json> lines =
        test::run_driver(calls, work,
                         "PIXMARL_OPEN_RECORDS=" + test::quoted(records) +
                             " PATH=" + test::quoted(dir / "bin") + ":\"$PATH\"");
    ASSERT_EQ(lines.size(), opened.size() + 1);
    for (std::size_t i = 0; i < opened.size(); ++i) {
        EXPECT_EQ(lines[i], Json::parse(R"({"answer": {"ok": true}})")) << opened[i].first;
    }
    EXPECT_EQ(lines.back(), Json::parse(R"({"reject": "路径不存在: -missing"})"));

    const auto recorded = opener_calls(records, opened.size());
    ASSERT_EQ(recorded.size(), opened.size());
    // Each record claims one expected folder that is still free. The flags are needed because
    // folders repeat: work/-x is opened by the first and the last path, and without them both
    // records would match the first entry and leave the last unmatched.
    std::vector<bool> matched(opened.size(), false);
    for (const std::vector<std::string>& args : recorded) {
        // Two fields are the count and a single argument. This must hold before args[1] is read.
        ASSERT_EQ(args.size(), 2u);
        EXPECT_EQ(args[0], "1");
        const std::string& argument = args[1];
        // Never read as an option: the folder is handed as an absolute path.
        EXPECT_EQ(argument[0], '/') << argument;
        for (std::size_t i = 0; i < opened.size(); ++i) {
            // equivalent() asks whether both paths lead to the same folder on disk, so a trailing
            // slash or a symbolic link on the way to the temporary folder makes no difference.
            if (!matched[i] && std::filesystem::equivalent(argument, opened[i].second)) {
                matched[i] = true;
                break;
            }
        }
    }
    for (std::size_t i = 0; i < opened.size(); ++i) EXPECT_TRUE(matched[i]) << opened[i].first;
}

// Where no folder can be shown, the answer says so and names the folder: xdg-open missing, the
// real xdg-open with nothing on the desktop to open a folder with (no desktop, no file manager,
// no browser), and openers that fail in other ways.
TEST(Driver, OpenPathWithoutAFileManager) {
    TempDir dir;
    const std::string folder = dir.path().string();
    const std::string none = "无法打开文件夹（没有找到文件管理器）: " + folder;
    // Exit code 3 gives the same message as having no xdg-open at all, while 4 and death by a
    // signal give the plainer one without the remark about a file manager. BROWSER=false gives the
    // real xdg-open a browser command that always fails.
    const struct {
        const char* name;
        const char* opener;  // the stand-in's script; null: none installed
        std::string environment;
        std::string rejection;
    } cases[] = {
        {"no xdg-open", nullptr, {}, none},
        {"the real xdg-open with nothing to open with", nullptr,
         "PATH=/usr/bin:/bin DISPLAY= WAYLAND_DISPLAY= XDG_CURRENT_DESKTOP= DESKTOP_SESSION= "
         "KDE_FULL_SESSION= GNOME_DESKTOP_SESSION_ID= DBUS_SESSION_BUS_ADDRESS= BROWSER=false",
         none},
        {"no method", "exit 3", {}, none},
        {"the action failed", "exit 4", {}, "无法打开文件夹: " + folder},
        {"killed", "kill -9 $$", {}, "无法打开文件夹: " + folder},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A new folder per case, so the script of an earlier case cannot be found by a later one.
        const std::filesystem::path bin = dir / ("bin-" + std::to_string(n++));
        std::filesystem::create_directories(bin);
        if (c.opener != nullptr) {
            // The interpreter is named by its full path, and exit and kill are built into the
            // shell, so the script works although PATH holds nothing but this folder.
            test::write_text(bin / "xdg-open", std::string("#!/bin/sh\n") + c.opener + "\n");
            ::chmod((bin / "xdg-open").c_str(), 0755);
        }
        // With no environment of its own, a case gets a PATH of just its own folder. If that
        // folder is empty, no xdg-open can be found, even where the machine has one installed.
        const std::string environment =
            c.environment.empty() ? "PATH=" + test::quoted(bin) : c.environment;
        const std::vector<Json> lines =
            test::run_driver({call_line("open_path", {{"path", folder}})}, dir.path(), environment);
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_EQ(lines[0], Json::object({{"reject", c.rejection}})) << c.name;
    }
}

// A named socket at `path`, as a program listening on it would leave it.
void make_socket_file(const std::filesystem::path& path) {
    // A failed ASSERT in here leaves this helper only; the test that called it goes on, with a
    // failure recorded.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less leaves room for the ending NUL, which is already there because `address`
    // starts out zeroed.
    ASSERT_LT(path.native().size(), sizeof address.sun_path);
    std::copy(path.native().begin(), path.native().end(), address.sun_path);
    // bind() is what creates the file. It stays on disk after the descriptor is closed, so nobody
    // is listening behind it.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

// Paths that are no regular file, or whose text holds a NUL, each answered at once with its
// error; the engine takes the next job afterwards. A hang ends the driver (run_driver's
// timeout) and fails the test.
TEST(Driver, HostilePathsAnswerAtOnceAndLeaveTheEngineFree) {
    TempDir dir;
    const std::string d = dir.path().string();
    const std::string png = test::make_picture(dir / "a.png");
    test::make_picture(dir / "b.jpg", 24, 16, OutFormat::Jpg);
    const std::string fifo = d + "/pipe.png";
    // Opening a pipe for reading normally blocks until someone opens it for writing, and nobody
    // does here. Code that opens the path before looking at its type would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string socket = d + "/socket.png";
    make_socket_file(socket);
    // The length has to be given: built from the literal alone, the string would end at the NUL
    // and be empty.
    const std::string nul = std::string("\0", 1);
    const std::string out = d + "/out";

    struct Case {
        std::string call;
        Json expected;  // the answer or rejection line; for a job, its op-finished payload
    };
    // All jobs share one output folder, so files made by an earlier case decide the names in a
    // later one.
    auto job = [&](const std::string& op, std::vector<std::string> paths, Json params) {
        return call_line("start_op", {{"op", op},
                                      {"paths", std::move(paths)},
                                      {"outDir", out},
                                      {"params", std::move(params)}});
    };
    auto error = [](const std::string& path, const std::string& message) {
        return Json::object({{"message", message}, {"path", path}});
    };
    // Builds the expected form of a job that ended ok: its errors per picture and the names of its
    // files. With no errors, as in the last case, it describes a plain success.
    auto failed = [&](std::vector<Json> errors, std::vector<std::string> files = {}) {
        Json names = Json::array();
        for (const std::string& f : files) names.push_back(f);
        return Json::object({{"errors", errors}, {"files", names}});
    };
    const std::string nul_reason = "路径中含有 NUL 字符";
    // One wording wherever an input is refused as no file: context, path, reason.
    auto not_a_file = [](const std::string& path) {
        // The same text is expected from exif_read, from pictures inside a job and from jobs that
        // fail as a whole, so one change of wording touches them all.
        return "无法打开文件: " + path + ": 不是普通文件";
    };
    auto a_folder = [](const std::string& path) { return "无法打开文件: " + path + ": 是文件夹"; };
    // Order matters: the first convert leaves a.png in the shared folder, so the last one has to
    // write a-2.png. In messages a NUL shows as a backslash and a zero, while "path" and "name"
    // keep the real byte. A folder is worded by the operation: unknown format for probe_images and
    // compress, a failed decode for convert, "是文件夹" for exif_read and pdf. A bad logo is reported
    // against the picture it was meant for. /dev/zero never ends, so it must be refused before it
    // is read.
    const std::vector<Case> cases = {
        {call_line(
             "probe_images",
             {{"paths", {d + "/a.png" + nul + "zzz", fifo, socket, "/dev/zero", d, "/proc/self"}}}),
         {{"answer",
           {{"items",
             {{{"error", "无法读取文件: " + d + "/a.png\\0zzz: " + nul_reason},
               {"name", "a.png" + nul + "zzz"},
               {"path", d + "/a.png" + nul + "zzz"}},
              {{"error", not_a_file(fifo)}, {"name", "pipe.png"}, {"path", fifo}},
              {{"error", not_a_file(socket)}, {"name", "socket.png"}, {"path", socket}},
              {{"error", not_a_file("/dev/zero")}, {"name", "zero"}, {"path", "/dev/zero"}},
              {{"error", "识别图片格式失败"}, {"name", dir.path().filename()}, {"path", d}},
              {{"error", "识别图片格式失败"}, {"name", "self"}, {"path", "/proc/self"}}}}}}}},
        {call_line("exif_read", {{"path", d + "/b.jpg" + nul + "zz"}}), {{"reject", nul_reason}}},
        {call_line("exif_read", {{"path", fifo}}), {{"reject", not_a_file(fifo)}}},
        {call_line("exif_read", {{"path", socket}}), {{"reject", not_a_file(socket)}}},
        {call_line("exif_read", {{"path", "/dev/urandom"}}),
         {{"reject", not_a_file("/dev/urandom")}}},
        {call_line("exif_read", {{"path", d}}), {{"reject", a_folder(d)}}},
        // A folder that reports a size of 0 all the same.
        {call_line("exif_read", {{"path", "/proc/self"}}), {{"reject", a_folder("/proc/self")}}},
        {call_line("open_path", {{"path", d + nul + "/zzz"}}),
         {{"reject", "打开失败: " + nul_reason}}},
        {call_line("start_op", {{"op", "convert"},
                                {"paths", {png}},
                                {"outDir", d + "/nul" + nul + "x"},
                                {"params", {{"format", "png"}}}}),
         {{"reject", "输出目录创建失败: " + nul_reason}}},
        {job("convert", {png, d + "/a.png" + nul + "b.png", fifo, socket, "/dev/zero", d},
             {{"format", "png"}}),
         failed({error(d + "/a.png" + nul + "b.png",
                       "无法打开文件: " + d + "/a.png\\0b.png: " + nul_reason),
                 error(fifo, not_a_file(fifo)), error(socket, not_a_file(socket)),
                 error("/dev/zero", not_a_file("/dev/zero")), error(d, "图片解码失败: " + d)},
                {"a.png"})},
        {job("compress", {fifo, "/proc/self"}, Json::object()),
         failed({error(fifo, not_a_file(fifo)), error("/proc/self", "识别图片格式失败")})},
        {job("watermarkLogo", {png}, {{"logoPath", png + nul + "q"}}),
         failed({error(png, "无法打开文件: " + png + "\\0q: " + nul_reason)})},
        {job("watermarkLogo", {png}, {{"logoPath", fifo}}), failed({error(png, not_a_file(fifo))})},
        {job("exifStrip", {"/dev/zero"}, Json::object()),
         failed({error("/dev/zero", not_a_file("/dev/zero"))})},
        // Operations over the whole set fail as a whole.
        {job("pdf", {png, fifo}, Json::object()), {{"error", not_a_file(fifo)}}},
        {job("pdf", {"/proc/self"}, Json::object()), {{"error", a_folder("/proc/self")}}},
        {job("stitch", {png, "/dev/zero"}, Json::object()), {{"error", not_a_file("/dev/zero")}}},
        {job("batch", {png, socket}, Json::object()), {{"error", not_a_file(socket)}}},
        {job("split", {socket}, Json::object({{"value", 2}})), {{"error", not_a_file(socket)}}},
        // The engine is free: a plain job still runs.
        {job("convert", {png}, {{"format", "png"}}), failed({}, {"a-2.png"})},
    };

    std::vector<std::string> calls;
    for (const Case& c : cases) calls.push_back(c.call);
    const std::vector<Json> lines = test::run_driver(calls, dir.path());
    // One outcome per call: the answer, or for a job its finished payload, which may come
    // before or after the answer.
    std::vector<Json> outcomes;
    // Finished payloads by job id, collected first and matched to their answers in a second pass,
    // because either may come first.
    std::map<std::string, Json> finished;
    for (const Json& line : lines) {
        if (!line.contains("event")) {
            outcomes.push_back(line);
        } else if (line["event"] == "op-finished") {
            const Json& payload = line["payload"];
            // Starting from an empty array makes a job without files give [] and not null, just as
            // `failed` does. Paths, job id and output folder are left out of the comparison.
            Json names = Json::array();
            for (const Json& file : payload["files"]) names.push_back(file["name"]);
            // A job that is ok keeps its errors and file names, even when every picture failed, as
            // in the compress case. One that failed as a whole keeps its single error.
            finished[payload["jobId"]] =
                payload["ok"].get<bool>()
                    ? Json::object({{"errors", payload["errors"]}, {"files", names}})
                    : Json::object({{"error", payload["error"]}});
        }
    }
    // Answers without a jobId and rejections stay as they are; the answer to a started job gives
    // way to that job's result, so outcomes[i] lines up with cases[i].
    for (Json& outcome : outcomes) {
        if (outcome.contains("answer") && outcome["answer"].contains("jobId")) {
            // at() throws if the job never reported its end, which fails the test instead of
            // comparing with an empty value.
            outcome = finished.at(outcome["answer"]["jobId"].get<std::string>());
        }
    }
    ASSERT_EQ(outcomes.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(outcomes[i], cases[i].expected) << cases[i].call;
    }
    // Nothing was made from a text cut at its NUL.
    EXPECT_FALSE(std::filesystem::exists(dir / "nul"));
}

// The output folder's refusal tells the system's own reason, not that of a later look at the
// folder: a folder made under one the user may not write to, and one on a read-only file system.
std::vector<Json> start_into(const std::vector<std::string>& out_dirs, const TempDir& dir,
                             const std::string& wrapper,
                             const std::filesystem::path& driver = test::driver_path()) {
    // The input is a real picture, so the output folder is the one thing left that can get the
    // call refused.
    const std::string png = test::make_picture(dir / "a.png");
    std::vector<std::string> calls;
    for (const std::string& out_dir : out_dirs) {
        calls.push_back(call_line("start_op", {{"op", "convert"},
                                               {"paths", {png}},
                                               {"outDir", out_dir},
                                               {"params", {{"format", "png"}}}}));
    }
    // The wrapper goes in through the same parameter that carries environment settings in the
    // open_path tests; here it is a command that starts the driver.
    return test::run_driver(calls, dir.path(), wrapper, driver);
}

TEST(Driver, OutputFolderUnderALockedFolderIsRefusedAsSuch) {
    TempDir dir;
    // Root may write anywhere: the driver runs as nobody then, who must reach the test's folder
    // and the driver, which is copied there (the build folder may be closed to others).
    std::string wrapper;
    std::filesystem::path driver = test::driver_path();
    if (::geteuid() == 0) {
        wrapper = "setpriv --reuid=65534 --regid=65534 --clear-groups";
        // Tried on a harmless command first, since even root may lack the right to change user,
        // for instance in a container. The test is then skipped, not failed.
        if (test::run_command(wrapper + " true").exit_code != 0) {
            GTEST_SKIP() << "cannot run the driver as another user than root";
        }
        // Others may enter and read the folder with this mode, but not write to it.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        std::filesystem::copy_file(driver, dir / "pixmarl-driver");
        driver = dir / "pixmarl-driver";
    }
    ASSERT_TRUE(std::filesystem::create_directory(dir / "locked"));
    // Mode 0555 allows listing and entering but no new entries, so the first folder to be made
    // below it fails with error 13.
    ASSERT_EQ(::chmod((dir / "locked").c_str(), 0555), 0);
    const std::string refused = "输出目录创建失败: Permission denied (os error 13)";
    // One path lacks a single level and the other lacks two. For the deeper one, trying just the
    // last level would give "No such file or directory", so the reason has to come from the first
    // level that could not be made.
    const std::vector<Json> lines =
        start_into({(dir / "locked" / "sub").string(), (dir / "locked" / "a" / "b").string()}, dir,
                   wrapper, driver);
    // Comparing the whole list also shows that no job was started: there are two rejections and no
    // events.
    EXPECT_EQ(lines, (std::vector<Json>{{{"reject", refused}}, {{"reject", refused}}}));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "locked"));
}

TEST(Driver, OutputFolderOnAReadOnlyFileSystemIsRefusedAsSuch) {
    TempDir dir;
    const std::filesystem::path mount_point = dir / "ro";
    ASSERT_TRUE(std::filesystem::create_directory(mount_point));
    // A read-only tmpfs in a mount namespace of the driver's own: nobody else ever sees it.
    const std::string unshare = ::geteuid() == 0 ? "unshare --mount --propagation private"
                                                 : "unshare --map-root-user --mount";
    const std::string mount =
        "mount -t tmpfs -o ro,size=64k pixmarl-test " + test::shell_quote(mount_point.string());
    // A trial run of the mount. It vanishes with its namespace when the command ends, so the real
    // run has to mount again through the wrapper.
    if (test::run_command(unshare + " " + mount).exit_code != 0) {
        GTEST_SKIP() << "cannot mount a read-only file system here";
    }
    // The shell mounts first and then becomes the driver. The last "sh" fills $0, so the driver's
    // command line after it lands whole in "$@"; without it the first word would be lost. exec
    // puts the driver in the shell's place, so its exit status is passed on directly.
    const std::string wrapper =
        unshare + " sh -c " + test::shell_quote(mount + " && exec \"$@\"") + " sh";
    const std::string refused = "输出目录创建失败: Read-only file system (os error 30)";
    // Again one level and two levels deep, now with error 30 from the file system itself. The
    // picture lies outside the mount point, so the driver can still see it.
    const std::vector<Json> lines = start_into(
        {(mount_point / "new").string(), (mount_point / "new" / "deeper").string()}, dir, wrapper);
    EXPECT_EQ(lines, (std::vector<Json>{{{"reject", refused}}, {{"reject", refused}}}));
}

}  // namespace
}  // namespace pixmarl::app
