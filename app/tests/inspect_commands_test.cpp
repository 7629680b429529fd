// The commands outside any job: version, probing, EXIF fields, opening a folder.
#include "core/inspect_commands.hpp"

#include "exif_data.hpp"
#include "pixmarl/exif.hpp"
#include "support/app_test_support.hpp"

namespace pixmarl::app {
namespace {

using test::call;
using test::RecordingShell;
using test::TempDir;

// Comparing the dumped text pins the whole answer, so an extra key fails here just as another
// version would.
TEST(AppVersion, AnswersTheVersion) {
    RecordingShell shell;
    EXPECT_EQ(call(shell, "app_version", "{}").answer->dump(), R"({"version":"1.1.0"})");
}

// Good pictures, a text file named .png, a repeated path, a missing file and a folder go through
// in one call. A path that can't be probed becomes an item with an error in its own place, and the
// call itself still answers.
TEST(ProbeImages, OneItemPerPathInOrder) {
    RecordingShell shell;
    TempDir dir;
    EXPECT_EQ(call(shell, "probe_images", R"({"paths": []})").answer->dump(), R"({"items":[]})");

    const std::string png = test::make_picture(dir / "a.png", 30, 20);
    const std::string jpg = test::make_picture(dir / "b.jpg", 7, 9, OutFormat::Jpg);
    const std::string fake = (dir / "c.png").string();
    test::write_text(fake, "just some text\n");
    const std::string missing = (dir / "none.webp").string();

    test::CallResult result =
        call(shell, "probe_images", Json::object({{"paths", {png, fake, jpg, png, missing, "/"}}}));
    ASSERT_TRUE(result.answer);
    const Json& items = (*result.answer)["items"];
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[0].dump(), Json::object({{"bytes", std::filesystem::file_size(png)},
                                             {"format", "png"},
                                             {"height", 20},
                                             {"name", "a.png"},
                                             {"path", png},
                                             {"width", 30}})
                                   .dump());
    // The repeated path is probed into a full item again; duplicates are not merged, so item i
    // still belongs to path i.
    EXPECT_EQ(items[3], items[0]);
    EXPECT_EQ(items[2]["format"], "jpg");
    EXPECT_EQ(items[2]["width"], 7);
    EXPECT_EQ(items[2]["height"], 9);
    // Items 1, 4 and 5 are the fake picture, the missing file and "/". Exactly three keys means
    // path, name and error, with no size or format beside them.
    for (std::size_t i : {1u, 4u, 5u}) {
        EXPECT_TRUE(items[i].contains("error")) << items[i];
        EXPECT_FALSE(items[i].contains("width")) << items[i];
        EXPECT_EQ(items[i].size(), 3u) << items[i];
        // The expected text comes from calling probe_image directly, so this checks that the
        // message is passed on unchanged and leaves its wording open.
        EXPECT_EQ(items[i]["error"],
                  test::error_message([&] { probe_image(items[i]["path"].get<std::string>()); }));
    }
    EXPECT_EQ(items[1]["name"], "c.png");
    // "/" has no last component, so its name is empty.
    EXPECT_EQ(items[5]["name"], "");
}

TEST(ExifRead, FieldsOrTheReadersText) {
    RecordingShell shell;
    TempDir dir;
    const std::string png = test::make_picture(dir / "plain.png");
    EXPECT_EQ(call(shell, "exif_read", Json::object({{"path", png}})).rejection,
              "该文件未找到 EXIF 元数据");

    const std::string missing = (dir / "none.jpg").string();
    EXPECT_EQ(call(shell, "exif_read", Json::object({{"path", missing}})).rejection,
              test::error_message([&] { read_exif_fields(missing); }));

    const std::string jpg = test::make_picture(dir / "camera.jpg", 16, 8, OutFormat::Jpg);
    test::exiftool_write(jpg, "-Make=Pixmarl '-Model=Test Cam'");
    test::CallResult result = call(shell, "exif_read", Json::object({{"path", jpg}}));
    ASSERT_TRUE(result.answer) << result.rejection.value_or("");
    Json expected = Json::array();
    for (const ExifField& field : read_exif_fields(jpg)) {
        expected.push_back({{"tag", field.tag}, {"value", field.value}});
    }
    EXPECT_EQ(*result.answer, Json::object({{"fields", expected}}));
    // Two empty lists would compare equal above, so this makes sure that fields were really read.
    ASSERT_GE(expected.size(), 2u);
    // The quotes belong to the value itself, and dump() escapes them.
    EXPECT_EQ(expected[0].dump(), R"({"tag":"Make","value":"\"Pixmarl\""})");
}

TEST(OpenPath, MissingPathIsNamedAsSent) {
    RecordingShell shell;
    // The relative and the empty path are echoed as they came: for "" the message ends right after
    // the prefix.
    for (const char* path : {"/no/such/file.png", "relative/none", ""}) {
        EXPECT_EQ(call(shell, "open_path", Json::object({{"path", path}})).rejection,
                  std::string("路径不存在: ") + path);
    }
}

}  // namespace
}  // namespace pixmarl::app
