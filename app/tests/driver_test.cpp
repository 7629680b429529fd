// pixmarl-driver: calls in, one JSON line per answer, rejection and event out.
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "support/app_test_support.hpp"

namespace pixmarl::app {
namespace {

using test::TempDir;

std::string quoted_json(const Json& value) {
    return value.dump();
}

std::string call_line(const std::string& cmd, const Json& args) {
    return Json::object({{"cmd", cmd}, {"args", args}}).dump();
}

TEST(Driver, AnswersRejectionsAndTheShellsOwnCommands) {
    TempDir dir;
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

// The lines of a driver run with the index of each.
struct JobLines {
    std::size_t answer = SIZE_MAX;
    std::size_t finished = SIZE_MAX;
    std::vector<Json> events;
};

JobLines lines_of(const std::vector<Json>& lines, std::size_t start_answer) {
    JobLines job;
    job.answer = start_answer;
    const std::string id = lines[start_answer]["answer"]["jobId"];
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Json& line = lines[i];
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
        ASSERT_EQ(lines[i].size(), lines[i].contains("event") ? 2u : 1u) << lines[i];
        if (lines[i].contains("answer") || lines[i].contains("reject")) answers.push_back(i);
    }
    ASSERT_EQ(answers.size(), 4u);
    const JobLines icons = lines_of(lines, answers[0]);
    const JobLines convert = lines_of(lines, answers[1]);
    const JobLines qrcode = lines_of(lines, answers[3]);
    EXPECT_LT(icons.finished, answers[1]);
    EXPECT_LT(convert.finished, answers[2]);
    EXPECT_NE(qrcode.finished, SIZE_MAX);
    EXPECT_EQ(qrcode.finished, lines.size() - 1);
    EXPECT_EQ(lines[answers[2]], Json::parse(R"({"answer": {"version": "1.1.0"}})"));

    auto progress = [](const JobLines& job) {
        std::vector<std::string> out;
        for (const Json& e : job.events) {
            if (e["event"] == "op-progress") out.push_back(e["payload"].dump());
        }
        return out;
    };
    const std::string icons_id = lines[answers[0]]["answer"]["jobId"];
    EXPECT_EQ(lines[answers[0]]["answer"]["total"], 2);
    EXPECT_EQ(progress(icons), std::vector<std::string>{R"({"current":"a.png","done":0,"jobId":")" +
                                                        icons_id + R"(","total":2})"});
    EXPECT_EQ(lines[icons.finished]["payload"].dump(),
              R"({"error":"未知操作: icons","errors":[],"files":[],"jobId":")" + icons_id +
                  R"(","ok":false,"outDir":")" + out + R"("})");

    const std::string convert_id = lines[answers[1]]["answer"]["jobId"];
    std::vector<std::string> expected;
    int done = 0;
    for (const char* current : {"a.png", "b.png", "c.png", ""}) {
        expected.push_back(
            Json::object(
                {{"current", current}, {"done", done++}, {"jobId", convert_id}, {"total", 3}})
                .dump());
    }
    EXPECT_EQ(progress(convert), expected);
    const Json& finished = lines[convert.finished]["payload"];
    EXPECT_EQ(finished["ok"], true);
    ASSERT_EQ(finished["files"].size(), 2u);
    EXPECT_EQ(finished["files"][0]["name"], "a.bmp");
    EXPECT_EQ(finished["files"][1]["name"], "c.bmp");
    EXPECT_EQ(finished["errors"], Json::array({{{"message", "图片解码失败: " + b}, {"path", b}}}));

    EXPECT_EQ(lines[answers[3]]["answer"]["total"], 3);
    EXPECT_EQ(progress(qrcode).size(), 3u);
    EXPECT_EQ(lines[qrcode.finished]["payload"]["files"].size(), 2u);
}

// A stand-in for the desktop's opener: it writes its arguments, one a line after their count,
// into a file of its own under $PIXMARL_OPEN_RECORDS.
void write_opener_stub(const std::filesystem::path& bin) {
    std::filesystem::create_directories(bin);
    const std::filesystem::path stub = bin / "xdg-open";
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
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<std::string> names;
    while (true) {
        names.clear();
        for (const std::string& name : test::list_folder(records)) {
            if (name[0] != '.') names.push_back(name);
        }
        if (names.size() >= count || std::chrono::steady_clock::now() > give_up) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<std::vector<std::string>> calls;
    for (const std::string& name : names) {
        std::vector<std::uint8_t> bytes = test::read_bytes(records / name);
        std::string text(bytes.begin(), bytes.end());
        std::vector<std::string> fields;
        std::size_t start = 0;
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
    calls.push_back(call_line("open_path", {{"path", "-missing"}}));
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
    std::vector<bool> matched(opened.size(), false);
    for (const std::vector<std::string>& args : recorded) {
        ASSERT_EQ(args.size(), 2u);
        EXPECT_EQ(args[0], "1");
        const std::string& argument = args[1];
        // Never read as an option: the folder is handed as an absolute path.
        EXPECT_EQ(argument[0], '/') << argument;
        for (std::size_t i = 0; i < opened.size(); ++i) {
            if (!matched[i] && std::filesystem::equivalent(argument, opened[i].second)) {
                matched[i] = true;
                break;
            }
        }
    }
    for (std::size_t i = 0; i < opened.size(); ++i) EXPECT_TRUE(matched[i]) << opened[i].first;
}

TEST(Driver, OpenPathWithoutAFileManager) {
    TempDir dir;
    std::filesystem::create_directories(dir / "empty-bin");
    const std::vector<Json> lines =
        test::run_driver({call_line("open_path", {{"path", dir.path().string()}})}, dir.path(),
                         "PATH=" + test::quoted(dir / "empty-bin"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              Json::object({{"reject", "打开失败: No such file or directory (os error 2)"}}));
}

}  // namespace
}  // namespace pixmarl::app
