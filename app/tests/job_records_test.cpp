// The JSON forms a job sends: progress payloads, output files, file errors; the cancel flag.
#include "core/job_records.hpp"

#include "support/app_test_support.hpp"

namespace pixmarl::app {
namespace {

using test::RecordingShell;

// The keys are added in no promised order, yet the dump must read bytes, name, note, path. A
// missing note is written as null, so the key is present whether or not there is a note.
TEST(OutputFileJson, KeysInByteOrderAndNullNote) {
    OutputFile file{"/out/photo.jpg", "photo.jpg", 1234, std::nullopt};
    EXPECT_EQ(output_file_json(file).dump(),
              R"({"bytes":1234,"name":"photo.jpg","note":null,"path":"/out/photo.jpg"})");
    file.note = "共处理 3 张";
    EXPECT_EQ(output_file_json(file)["note"], "共处理 3 张");
}

TEST(OutputFileJson, InvalidUtf8PathBecomesReplacementCharacter) {
    // The literal is split after \xff because a hex escape takes in as many hex digits as follow
    // it, and the "b" of "b.png" is one.
    OutputFile file{std::string("/out/a\xff"
                                "b.png"),
                    "a\xEF\xBF\xBD"
                    "b.png",
                    1, std::nullopt};
    Json json = output_file_json(file);
    EXPECT_EQ(json["path"],
              "/out/a\xEF\xBF\xBD"
              "b.png");
    // The bad byte has to be replaced while the object is built, so that writing it out later
    // cannot fail on the path.
    EXPECT_NO_THROW(json.dump());
}

TEST(FileErrorJson, MessageBeforePath) {
    EXPECT_EQ(file_error_json({"第 1 行", "二维码内容为空"}).dump(),
              R"({"message":"二维码内容为空","path":"第 1 行"})");
}

TEST(EmitProgress, PayloadKeysInByteOrder) {
    RecordingShell shell;
    emit_progress(shell, "job-1-0", 2, 5, "b.png");
    auto events = shell.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "op-progress");
    EXPECT_EQ(events[0].payload.dump(),
              R"({"current":"b.png","done":2,"jobId":"job-1-0","total":5})");
}

TEST(EmitQuietly, DropsEmissionFailures) {
    RecordingShell shell;
    // The handler throws in the middle of the emission. emit_progress must swallow that, so a job
    // goes on when nobody can receive its events.
    shell.on_event = [](const test::Event&) { throw std::runtime_error("page gone"); };
    EXPECT_NO_THROW(emit_progress(shell, "job-1-0", 0, 1, ""));
}

TEST(JobCancelFlag, CopiesShareOneFlag) {
    CancelFlag registry_share;
    CancelFlag worker_share = registry_share;
    EXPECT_FALSE(worker_share.is_set());
    registry_share.set();
    EXPECT_TRUE(worker_share.is_set());
    // A fresh flag is clear even after another was set: the state is shared between copies, not
    // between all flags.
    EXPECT_FALSE(CancelFlag().is_set());
}

}  // namespace
}  // namespace pixmarl::app
