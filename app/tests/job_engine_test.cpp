// The job engine: admission, refusals, job ids, the registry, cancel and the finished event.
#include "core/job_engine.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <regex>
#include <stdexcept>

#include "support/app_test_support.hpp"

namespace pixmarl::app {
namespace {

using test::call;
using test::RecordingShell;
using test::TempDir;

constexpr const char* kBusy = "已有任务在执行，请等它完成或取消";

// Builds the arguments of start_op. With params left out an empty object is sent, which differs
// from the null that some tests pass on purpose.
Json start_args(const std::string& op, const std::vector<std::string>& paths,
                const std::string& out_dir, const Json& params = Json::object()) {
    return Json::object({{"op", op}, {"paths", paths}, {"outDir", out_dir}, {"params", params}});
}

// Reads the number after the last dash: "job-1734400000123-7" gives 7. An id without such a number
// makes stoull throw, which fails the test.
std::uint64_t counter_of(const std::string& job_id) {
    return std::stoull(job_id.substr(job_id.rfind('-') + 1));
}

// The starts are tried from inside the running job's first progress event, so the engine is
// certain to be busy. The second has neither paths nor a folder and the third a blank folder. Each
// would get another text from an idle engine, so the busy check must come before the look at the
// arguments.
TEST(JobEngine, RefusesAStartWhileAJobRunsWhateverItsArguments) {
    RecordingShell shell;
    TempDir dir;
    const std::string a = test::make_picture(dir / "a.png");
    std::vector<test::CallResult> refused;
    shell.on_event = [&](const test::Event& e) {
        // The name is tested first because the payload of "op-finished" has no "done" to read.
        if (e.name != "op-progress" || e.payload["done"] != 0) return;
        EXPECT_TRUE(job_busy_flag().load());
        refused.push_back(call(shell, "start_op", start_args("convert", {a}, dir.path())));
        refused.push_back(call(shell, "start_op", start_args("convert", {}, "")));
        refused.push_back(call(shell, "start_op", start_args("qrcode", {}, " ")));
    };
    test::FinishedJob job =
        test::run_job(shell, "convert", {a}, dir / "out", Json::parse(R"({"format": "jpg"})"));
    // One picture gives one event with done at 0, so the handler passes its guard once and
    // collects three answers.
    ASSERT_EQ(refused.size(), 3u);
    for (const test::CallResult& r : refused) EXPECT_EQ(r.rejection, kBusy);
    // The running job went on and its end freed the engine.
    EXPECT_EQ(job.finished["ok"], true);
    EXPECT_EQ(job.finished["files"].size(), 1u);
    EXPECT_FALSE(job_busy_flag().load());
}

// A page may start its next job as soon as it hears of the end of the last one. The test does so
// from within the handler, where a flag cleared only after the event would turn the start into a
// refusal.
TEST(JobEngine, IsFreeWhenTheFinishedEventArrives) {
    RecordingShell shell;
    TempDir dir;
    std::optional<test::CallResult> chained;
    // The chained job's own events arrive on its thread while this handler still waits for the
    // start's answer: only the first "op-finished" (the first job's) may start another.
    std::atomic<bool> started{false};
    shell.on_event = [&](const test::Event& e) {
        if (e.name != "op-finished" || started.exchange(true)) return;
        const std::string id = e.payload["jobId"];
        // Registry removal, then the flag, then the event.
        EXPECT_FALSE(job_registry().contains(id));
        EXPECT_FALSE(job_busy_flag().load());
        chained = call(shell, "start_op", start_args("icons", {"b.png"}, dir.path().string()));
    };
    test::FinishedJob first = test::run_job(shell, "icons", {"a.png"}, dir.path(), nullptr);
    ASSERT_TRUE(chained && chained->answer) << chained->rejection.value_or("");
    // run_job waited for the first job alone. The chained one is waited for here, while the shell
    // and folder it uses still exist.
    Json second = shell.wait_finished((*chained->answer)["jobId"]);
    EXPECT_EQ(second["error"], "未知操作: icons");
    // The two starts follow each other directly, so their counters are neighbours, for example 4
    // and 5.
    EXPECT_EQ(counter_of((*chained->answer)["jobId"]), counter_of(first.answer["jobId"]) + 1);
}

// The unknown operation "icons" still sends one progress event before it fails, which is enough to
// look into the registry while the job runs. Without any event `registered` stays false and the
// test fails.
TEST(JobEngine, RunningJobIsRegisteredUntilItsEnd) {
    RecordingShell shell;
    TempDir dir;
    bool registered = false;
    shell.on_event = [&](const test::Event& e) {
        if (e.name == "op-progress") registered = job_registry().contains(e.payload["jobId"]);
    };
    test::run_job(shell, "icons", {"a.png"}, dir.path(), nullptr);
    EXPECT_TRUE(registered);
}

// One start that must be refused. `params` is JSON text parsed before the call, so "null" sends a
// JSON null, and `rejection` is the complete message expected.
struct RefusalCase {
    const char* name;
    std::string op;
    std::vector<std::string> paths;
    std::string out_dir;  // relative to the test's folder; "" stays empty
    const char* params;
    std::string rejection;
};

// The table also fixes which refusal wins. Missing paths are reported before an unknown operation
// is, while qrcode needs no paths and goes on to the folder and then its texts. A folder made only
// of blanks, the wide space U+3000 included, counts as none.
TEST(JobEngine, RefusalsFreeTheEngine) {
    TempDir dir;
    test::write_text(dir / "file", "x");
    // "file" is a regular file, so no folder can be made below it and the system answers ENOTDIR,
    // which is 20 on Linux.
    const std::string file_dir = (dir / "file" / "sub").string();
    const std::vector<RefusalCase> cases = {
        {"no paths", "convert", {}, "out", "{}", "请先选择图片"},
        {"unknown op without paths", "icons", {}, "out", "{}", "请先选择图片"},
        {"empty folder", "convert", {"a.png"}, "", "{}", "请先选择输出目录"},
        {"blank folder", "qrcode", {}, " \t\u3000", R"({"texts": ["a"]})", "请先选择输出目录"},
        {"folder under a file",
         "convert",
         {"a.png"},
         file_dir,
         "{}",
         "输出目录创建失败: Not a directory (os error 20)"},
        {"qrcode without texts",
         "qrcode",
         {},
         (dir / "q1").string(),
         "null",
         "qrcode 需要 texts 参数"},
        {"qrcode with a text",
         "qrcode",
         {},
         (dir / "q2").string(),
         R"({"texts": "a"})",
         "qrcode 需要 texts 参数"},
    };
    RecordingShell shell;
    for (const RefusalCase& c : cases) {
        test::CallResult result =
            call(shell, "start_op", start_args(c.op, c.paths, c.out_dir, Json::parse(c.params)));
        EXPECT_EQ(result.rejection, c.rejection) << c.name;
        // Checked after each case: a flag left set would make the next start fail with the busy
        // text.
        EXPECT_FALSE(job_busy_flag().load()) << c.name;
    }
    // A refused start is told through its answer alone; no progress or finished event goes out for
    // it.
    EXPECT_TRUE(shell.events().empty());
    // The qrcode refusals come after the folder was made.
    EXPECT_TRUE(std::filesystem::is_directory(dir / "q1"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "q2"));
}

// A folder the system refuses to make, for another reason than a missing parent, is refused
// with that reason: the look at the path that follows the failure (which finds nothing there)
// must not put its own "No such file or directory" in its place.
TEST(JobEngine, FolderRefusalKeepsTheSystemsReason) {
    // /sys takes no new folders: EPERM for root, EACCES for others, EROFS where it is read-only.
    const std::filesystem::path refusing = "/sys/pixmarl-no-such-folder";
    // The test makes the same attempt itself first to learn what this system answers. Should it
    // succeed, the folder is removed again and there is no refusal to compare.
    if (::mkdir(refusing.c_str(), 0777) == 0) {
        ::rmdir(refusing.c_str());
        GTEST_SKIP() << "/sys takes new folders here";
    }
    // errno is saved at once, since later calls may overwrite it.
    const int reason = errno;
    // ENOENT is the very text that must not replace the real reason, so with it the test could
    // tell nothing apart.
    if (reason == ENOENT) GTEST_SKIP() << "no /sys here";
    const std::string refused = "输出目录创建失败: " + os_error_text(reason);
    RecordingShell shell;
    // The second path lies two levels below the refused folder. Its parents are missing too, yet
    // the refusal must carry the reason met at the topmost folder that could not be made.
    for (const std::filesystem::path& out_dir : {refusing, refusing / "a" / "b"}) {
        EXPECT_EQ(
            call(shell, "start_op", start_args("convert", {"a.png"}, out_dir.string())).rejection,
            refused)
            << out_dir;
        EXPECT_FALSE(job_busy_flag().load());
    }
}

// The refused qrcode start uses up a number between the two jobs: if the first got 5, the refusal
// took 6 and the next job gets 7.
TEST(JobEngine, QrcodeRefusalStillTakesAnId) {
    RecordingShell shell;
    TempDir dir;
    test::FinishedJob before = test::run_job(shell, "icons", {"a"}, dir.path(), nullptr);
    EXPECT_TRUE(call(shell, "start_op", start_args("qrcode", {}, dir.path().string())).rejection);
    test::FinishedJob after = test::run_job(shell, "icons", {"a"}, dir.path(), nullptr);
    EXPECT_EQ(counter_of(after.answer["jobId"]), counter_of(before.answer["jobId"]) + 2);
}

// Totals come from the start's answer, so the paths need not exist. Split, gridcut, pdf, stitch
// and batch count as one piece of work however many paths they get; resize and even an unknown
// operation count one per path.
TEST(JobEngine, StartAnswerAndTotals) {
    RecordingShell shell;
    TempDir dir;
    struct TotalCase {
        std::string op;
        std::vector<std::string> paths;
        const char* params;
        std::uint64_t total;
    };
    const std::vector<TotalCase> cases = {
        {"split", {"a", "b", "c", "d", "e"}, "{}", 1},
        {"gridcut", {"a", "b"}, "{}", 1},
        {"pdf", {"a", "b"}, "{}", 1},
        {"stitch", {"a", "b"}, "{}", 1},
        {"batch", {"a", "b"}, "{}", 1},
        {"icons", {"a", "b"}, "{}", 2},
        {"resize", {"a", "b", "c"}, "{}", 3},
        // Every element counts here; the job itself keeps only the strings.
        {"qrcode", {}, R"({"texts": [1, 2, 3]})", 3},
    };
    // Both numbers are decimal without leading zeros. The first must be above zero, while the
    // counter may be 0.
    const std::regex id_form("job-([1-9][0-9]*)-(0|[1-9][0-9]*)");
    for (const TotalCase& c : cases) {
        test::FinishedJob job =
            test::run_job(shell, c.op, c.paths, dir / "out", Json::parse(c.params));
        EXPECT_EQ(job.answer["total"], c.total) << c.op;
        EXPECT_TRUE(std::regex_match(job.answer["jobId"].get<std::string>(), id_form)) << c.op;
        // Searching backwards from position 0 can only match at the start, so this checks that the
        // text begins with jobId.
        EXPECT_EQ(job.answer.dump().rfind(R"({"jobId":)", 0), 0u);
    }
}

// An operation's name is checked only once the job runs, so the start is answered and the failure
// arrives as an event. "Convert" fails because names are case-sensitive. The name with the NUL is
// built with its length, 3 + 1 + 4 = 8, as a plain literal would be cut off at "con".
TEST(JobEngine, UnknownOperationFailsAfterOneProgressEvent) {
    RecordingShell shell;
    TempDir dir;
    const std::string out = (dir / "out").string();
    // A NUL in the name is shown as \0: the message would end there.
    for (const auto& [op, shown] : {std::pair<std::string, std::string>{"icons", "icons"},
                                    {"Convert", "Convert"},
                                    {std::string("con\0vert", 8), "con\\0vert"}}) {
        test::FinishedJob job = test::run_job(shell, op, {"/x/a.png", "/x/b.png"}, out, nullptr);
        EXPECT_EQ(job.answer["total"], 2);
        using Progress = std::tuple<std::uint64_t, std::uint64_t, std::string>;
        // The one event carries done 0, total 2 and the first path's file name without its folder.
        EXPECT_EQ(test::progress_of(job.events), (std::vector<Progress>{{0, 2, "a.png"}}));
        const std::string id = job.answer["jobId"];
        EXPECT_EQ(job.finished.dump(), Json::object({{"error", "未知操作: " + shown},
                                                     {"errors", Json::array()},
                                                     {"files", Json::array()},
                                                     {"jobId", id},
                                                     {"ok", false},
                                                     {"outDir", out}})
                                           .dump());
        EXPECT_EQ(job.finished.dump().find(R"({"error":)"), 0u);
        ASSERT_FALSE(job.events.empty());
        EXPECT_EQ(job.events.back().name, "op-finished");
    }
    // The output folder is made by the start, before the operation turns out to be unknown, and
    // nothing is written into it.
    EXPECT_TRUE(test::list_folder(out).empty());
}

// The trailing space in "out " must survive both in the folder on disk and in the event, and the
// missing parents "deep" and "er" are made along the way.
TEST(JobEngine, OutputFolderIsMadeFromTheTextAsReceived) {
    RecordingShell shell;
    TempDir dir;
    const std::string out = (dir / "deep" / "er" / "out ").string();
    test::FinishedJob job = test::run_job(shell, "icons", {"a"}, out, nullptr);
    EXPECT_TRUE(std::filesystem::is_directory(out));
    EXPECT_EQ(job.finished["outDir"], out);
}

// Cancelling answers ok even for an id that belongs to no job, so the answer doesn't tell whether
// anything was stopped. A resize runs to its end although the request arrives before its first
// file is done; a batch, tested further down, does stop.
TEST(JobEngine, CancelAnswersOkAndLeavesOtherOperationsToFinish) {
    RecordingShell shell;
    TempDir dir;
    EXPECT_EQ(call(shell, "cancel_op", R"({"jobId": "job-1-99999"})").answer,
              Json::parse(R"({"ok": true})"));
    const std::vector<std::string> paths = {test::make_picture(dir / "a.png"),
                                            test::make_picture(dir / "b.png"),
                                            test::make_picture(dir / "c.png")};
    shell.on_event = [&](const test::Event& e) {
        if (e.name == "op-progress" && e.payload["done"] == 0) {
            EXPECT_EQ(
                call(shell, "cancel_op", Json::object({{"jobId", e.payload["jobId"]}})).answer,
                Json::parse(R"({"ok": true})"));
        }
    };
    test::FinishedJob job =
        test::run_job(shell, "resize", paths, dir / "out",
                      Json::parse(R"({"resize": {"mode": "maxSide", "value": 8}})"));
    EXPECT_EQ(job.finished["ok"], true);
    EXPECT_EQ(job.finished["files"].size(), 3u);
    EXPECT_EQ(job.finished["errors"], Json::array());
}

// Each event's payload is stored next to what current_job answered at that moment. The pairs show
// that the state is already updated when an event goes out, so a page that asks late sees what a
// listening page was told.
TEST(CurrentJob, FollowsTheNewestJobFromItsStartToItsEnd) {
    RecordingShell shell;
    TempDir dir;
    const std::vector<std::string> paths = {test::make_picture(dir / "a.png"),
                                            test::make_picture(dir / "b.png"),
                                            test::make_picture(dir / "c.png")};
    // What a page that asks learns at each event of the job, asked from the event's own thread
    // just after the event went out.
    std::vector<std::pair<Json, Json>> seen;  // (event payload, current_job answer)
    shell.on_event = [&](const test::Event& e) {
        test::CallResult now = call(shell, "current_job", "{}");
        // A failed ASSERT in a lambda leaves only the lambda, so that event would be missing from
        // `seen` and the test would go on.
        ASSERT_TRUE(now.answer);
        seen.emplace_back(e.payload, *now.answer);
    };
    test::FinishedJob job =
        test::run_job(shell, "batch", paths, dir / "out", Json::parse(R"({"format": "png"})"));
    ASSERT_EQ(job.finished["ok"], true);
    const std::string id = job.answer["jobId"];
    // Three files and the end make four. It also guards the look at the last but one entry below.
    ASSERT_GE(seen.size(), 4u);  // a progress event per file, then the end

    // Stops before the last entry, which is the finished event and has another form.
    for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
        const auto& [progress, answer] = seen[i];
        // The batch's own count of files, while the start answered a total of 1.
        EXPECT_EQ(progress["total"], 3);
        // While the job runs `finished` is null instead of absent, and `progress` is the latest
        // event's payload as sent. The outer total of 1 and the inner one of 3 therefore stand
        // side by side.
        EXPECT_EQ(answer.dump(), Json::object({{"finished", nullptr},
                                               {"jobId", id},
                                               {"op", "batch"},
                                               {"progress", progress},
                                               {"running", true},
                                               {"total", 1}})
                                     .dump());
    }
    const auto& [finished, at_end] = seen.back();
    EXPECT_EQ(finished, job.finished);
    EXPECT_EQ(at_end["running"], false);
    EXPECT_EQ(at_end["finished"], job.finished);
    // The end doesn't clear the progress: the payload of the last progress event stays in the
    // answer.
    EXPECT_EQ(at_end["progress"], seen[seen.size() - 2].first);

    // It stays the newest job's until the next start, which replaces it.
    shell.on_event = nullptr;
    // Unknown arguments are ignored, and asking again changes nothing.
    EXPECT_EQ(call(shell, "current_job", R"({"ignored": 1})").answer, at_end);
    test::FinishedJob next = test::run_job(shell, "icons", {"x.png"}, dir / "out", nullptr);
    const Json after = *call(shell, "current_job", "{}").answer;
    EXPECT_EQ(after["jobId"], next.answer["jobId"]);
    EXPECT_EQ(after["op"], "icons");
    EXPECT_EQ(after["finished"]["error"], "未知操作: icons");
}

// The first job's state has to be read before the second start, because that start replaces it.
// Both answers are then checked by job id, so the end of one can't pass for the end of the other.
TEST(CurrentJob, AJobStartedFromTheFinishedEventIsNeverTakenForTheOnesEnd) {
    RecordingShell shell;
    TempDir dir;
    std::optional<test::CallResult> chained;
    std::optional<Json> first_end_seen;
    std::atomic<bool> started{false};
    shell.on_event = [&](const test::Event& e) {
        if (e.name != "op-finished" || started.exchange(true)) return;
        first_end_seen = call(shell, "current_job", "{}").answer;
        chained = call(shell, "start_op", start_args("icons", {"b.png"}, dir.path().string()));
    };
    test::FinishedJob first = test::run_job(shell, "icons", {"a.png"}, dir.path(), nullptr);
    ASSERT_TRUE(chained && chained->answer);
    const std::string second = (*chained->answer)["jobId"];
    // Without this wait the last question could be asked while the second job still runs.
    shell.wait_finished(second);
    ASSERT_TRUE(first_end_seen);
    EXPECT_EQ((*first_end_seen)["jobId"], first.answer["jobId"]);
    EXPECT_EQ((*first_end_seen)["running"], false);
    const Json now = *call(shell, "current_job", "{}").answer;
    EXPECT_EQ(now["jobId"], second);
    EXPECT_EQ(now["running"], false);
    EXPECT_EQ(now["finished"]["jobId"], second);
}

// The two refusals happen at different depths: the first for its missing paths, the second only
// after an id was taken. Neither may put a new job in the place of the finished one, so the whole
// answers are compared.
TEST(CurrentJob, RefusedStartsLeaveItAlone) {
    RecordingShell shell;
    TempDir dir;
    test::FinishedJob job = test::run_job(shell, "icons", {"a.png"}, dir.path(), nullptr);
    const Json before = *call(shell, "current_job", "{}").answer;
    EXPECT_TRUE(call(shell, "start_op", start_args("convert", {}, dir.path())).rejection);
    EXPECT_TRUE(call(shell, "start_op", start_args("qrcode", {}, dir.path().string())).rejection);
    EXPECT_EQ(call(shell, "current_job", "{}").answer, before);
    EXPECT_EQ(before["jobId"], job.answer["jobId"]);
}

// Unlike a resize, a batch heeds the cancel. The request is made on the job's first progress
// event, with no file done yet, and the job ends as a failure whose text the finished event and
// current_job share.
TEST(CurrentJob, ACancelledBatchEndsInItsFailure) {
    RecordingShell shell;
    TempDir dir;
    const std::vector<std::string> paths = {test::make_picture(dir / "a.png"),
                                            test::make_picture(dir / "b.png")};
    shell.on_event = [&](const test::Event& e) {
        if (e.name == "op-progress" && e.payload["done"] == 0) {
            call(shell, "cancel_op", Json::object({{"jobId", e.payload["jobId"]}}));
        }
    };
    test::FinishedJob job = test::run_job(shell, "batch", paths, dir / "out", Json::object());
    const Json now = *call(shell, "current_job", "{}").answer;
    EXPECT_EQ(job.finished["error"], "已取消");
    EXPECT_EQ(now["finished"], job.finished);
    EXPECT_EQ(now["running"], false);
}

// A negative time is written as 0, which keeps a second dash out of the id. The largest 64-bit
// counter must come out in full as an unsigned number.
TEST(JobIds, MillisecondsAndCounter) {
    EXPECT_EQ(make_job_id(1734400000123, 0), "job-1734400000123-0");
    EXPECT_EQ(make_job_id(-5, 7), "job-0-7");
    EXPECT_EQ(make_job_id(0, 18446744073709551615u), "job-0-18446744073709551615");
}

// Whatever the operation throws must still become a finished payload, or a page would wait for an
// end that never comes. A standard exception gives its what() as the error; anything else, like
// the thrown 42, gives an empty text but still ok false and the empty lists.
TEST(FinishedPayload, InternalFaultEndsInTheFailureForm) {
    JobTask task;
    task.job_id = "job-1-2";
    task.out_dir = "/out";
    // The return type is spelled out because a lambda that only throws would be deduced to return
    // void.
    const Json fault =
        finished_payload(task, []() -> OpOutcome { throw std::out_of_range("vector index"); });
    EXPECT_EQ(
        fault.dump(),
        R"({"error":"vector index","errors":[],"files":[],"jobId":"job-1-2","ok":false,"outDir":"/out"})");
    const Json unknown = finished_payload(task, []() -> OpOutcome { throw 42; });
    EXPECT_EQ(unknown["ok"], false);
    EXPECT_EQ(unknown["error"], "");
    EXPECT_EQ(unknown["files"], Json::array());
}

// A file that failed doesn't make the job fail: ok stays true, the file is listed under errors,
// and there is no "error" key as in the failure form. A note without a value is written as null
// instead of being left out.
TEST(FinishedPayload, SuccessCarriesTheOutcome) {
    JobTask task;
    task.job_id = "job-1-3";
    task.out_dir = "/out";
    const Json done = finished_payload(task, [] {
        OpOutcome outcome;
        outcome.files.push_back(output_file_json({"/out/a.png", "a.png", 10, std::nullopt}));
        outcome.errors.push_back({"/in/b.png", "图片解码失败: /in/b.png"});
        return outcome;
    });
    EXPECT_EQ(done.dump(),
              R"({"errors":[{"message":"图片解码失败: /in/b.png","path":"/in/b.png"}],)"
              R"("files":[{"bytes":10,"name":"a.png","note":null,"path":"/out/a.png"}],)"
              R"("jobId":"job-1-3","ok":true,"outDir":"/out"})");
}

}  // namespace
}  // namespace pixmarl::app
