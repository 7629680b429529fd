/*
 * Covers font selection from the bottom up: picking one face of a family by width, style and
 * weight, scanning folders into a database, walking the ordered list of families, and the font
 * that rendering uses process-wide. Most tests fill a temporary folder with renamed variants of an
 * installed font, load it into a FontDatabase and query that. The folder has to be filled before
 * the scan, because the database keeps what it found then. The process-wide lookup runs once per
 * process, so its tests set PIXMARL_FONT_DIRS and render in a child process.
 */
#include <cstdlib>
#include <optional>
#include <thread>

#include "font/face_tables.hpp"
#include "font/font_database.hpp"
#include "font/system_font.hpp"
#include "font_fixtures.hpp"
#include "pixmarl/font.hpp"
#include "test_support.hpp"

namespace pixmarl {
namespace {

namespace fs = std::filesystem;
using font::FaceTraits;
using font::FontDatabase;
using font::FontStyle;
using test::TempDir;

// --- choosing a face within a family ---------------------------------------------------------

TEST(ClosestFace, FollowsCssFontMatching) {
    using S = FontStyle;
    // Traits are listed as weight, width, style. An empty `wanted` is a default FaceTraits, and
    // the expected results fit weight 400, width 5, normal style.
    struct Case {
        std::vector<FaceTraits> faces;
        FaceTraits wanted;
        // Index into `faces`. It is rarely 0, so a matcher that simply returned the first face
        // would fail.
        std::size_t expected;
    };
    // For 300 out of 200, 250 and 350, the lighter faces are considered before 350, and 250 is the
    // nearest of them, so index 1. For 600 out of 500, 800 and 650, the heavier ones come first
    // and 650 is nearest, so index 2.
    const Case cases[] = {
        {{{300, 5, S::Normal}, {400, 5, S::Normal}, {700, 5, S::Normal}}, {}, 1},
        // 400 looks up to 500 first, then lighter, then heavier than 500.
        {{{300, 5, S::Normal}, {500, 5, S::Normal}, {700, 5, S::Normal}}, {}, 1},
        {{{600, 5, S::Normal}, {300, 5, S::Normal}}, {}, 1},
        {{{800, 5, S::Normal}, {600, 5, S::Normal}}, {}, 1},
        // Lighter requests prefer lighter faces, heavier requests heavier ones.
        {{{200, 5, S::Normal}, {250, 5, S::Normal}, {350, 5, S::Normal}}, {300, 5, S::Normal}, 1},
        {{{350, 5, S::Normal}, {500, 5, S::Normal}}, {300, 5, S::Normal}, 0},
        {{{500, 5, S::Normal}, {800, 5, S::Normal}, {650, 5, S::Normal}}, {600, 5, S::Normal}, 2},
        {{{400, 5, S::Normal}, {500, 5, S::Normal}}, {600, 5, S::Normal}, 1},
        // Width decides before style and weight: narrower first for normal requests.
        {{{400, 7, S::Normal}, {400, 3, S::Normal}}, {}, 1},
        {{{400, 9, S::Normal}, {400, 6, S::Normal}}, {}, 1},
        {{{400, 4, S::Normal}, {400, 6, S::Normal}}, {400, 7, S::Normal}, 1},
        {{{400, 7, S::Normal}, {700, 5, S::Normal}}, {}, 1},
        // Style decides before weight: normal, then oblique, then italic.
        {{{400, 5, S::Italic}, {400, 5, S::Oblique}}, {}, 1},
        {{{400, 5, S::Italic}, {700, 5, S::Normal}}, {}, 1},
        {{{400, 5, S::Normal}, {400, 5, S::Oblique}}, {400, 5, S::Italic}, 1},
        {{{400, 5, S::Normal}, {400, 5, S::Italic}}, {400, 5, S::Oblique}, 1},
        // Equal faces: the first one registered.
        {{{400, 5, S::Normal}, {400, 5, S::Normal}}, {}, 0},
    };
    // Counted by hand so that a failure can name the position of the case, starting at 0.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(font::closest_face(cases[i].faces, cases[i].wanted), cases[i].expected)
            << "case " << i;
    }
    // No faces means no index at all, so a caller has to test the result before using it to index.
    EXPECT_EQ(font::closest_face({}, FaceTraits{}), std::nullopt);
}

// --- scanning folders --------------------------------------------------------------------------

void add_variant(const fs::path& path, const test::FontVariant& variant) {
    // Creates the folders in between as well, which "a/b/deep.ttf" needs, and does nothing when
    // they exist already.
    fs::create_directories(path.parent_path());
    test::write_font_variant(test::variant_source_font(), path, variant);
}

// The accepted extensions are all lower case or all upper case: `.ttf`, `.TTF`, `.otf` and `.ttc`
// are found, while `.Ttf` is not. Only the last extension counts, so `.ttf.bak` is passed over.
TEST(FontDatabase, ScansFontFilesBelowTheFoldersByTheirExtension) {
    TempDir dir;
    add_variant(dir / "a/b/deep.ttf", test::font_variant("Deep"));
    add_variant(dir / "UPPER.TTF", test::font_variant("Upper"));
    add_variant(dir / "open.otf", test::font_variant("Open"));
    add_variant(dir / "Mixed.Ttf", test::font_variant("Mixed"));
    add_variant(dir / "backup.ttf.bak", test::font_variant("Backup"));
    // The extension matches but the content does not parse. The scan has to skip such a file and
    // carry on with the others.
    test::write_text(dir / "broken.ttf", "not a font at all");
    fs::copy_file(test::installed_font("wqy-microhei.ttc"), dir / "collection.ttc");

    FontDatabase database;
    database.load_folders({dir.path()});
    for (const char* family :
         {"Deep", "Upper", "Open", "WenQuanYi Micro Hei", "WenQuanYi Micro Hei Mono"}) {
        EXPECT_TRUE(database.query(family, {})) << family;
    }
    // Both files hold valid fonts, so their names are the only reason they are left out.
    for (const char* family : {"Mixed", "Backup"}) EXPECT_FALSE(database.query(family, {}));
    // Three single fonts plus two faces from the one collection make five; the broken file adds
    // nothing.
    EXPECT_EQ(database.size(), 5u);

    // A query gives an id, and face() turns it into the record. Path and index together identify a
    // face, since both faces of the collection share the path.
    const font::FaceInfo* mono = database.face(*database.query("WenQuanYi Micro Hei Mono", {}));
    EXPECT_EQ(mono->path, dir / "collection.ttc");
    EXPECT_EQ(mono->index, 1u);
}

// The one font can be reached through `fonts`, through the parent folder and through `alias`. The
// folder that does not exist is passed over without an error.
TEST(FontDatabase, AFileReachedTwiceCountsOnce) {
    TempDir dir;
    add_variant(dir / "fonts/one.ttf", test::font_variant("One"));
    // This link points back at its own parent, so a scan that followed links without remembering
    // where it had been would keep descending.
    fs::create_directory_symlink(dir / "fonts", dir / "fonts/loop");
    fs::create_directory_symlink(dir / "fonts", dir / "alias");
    FontDatabase database;
    database.load_folders({dir / "fonts", dir.path(), dir / "alias", dir / "missing"});
    EXPECT_EQ(database.size(), 1u);
}

TEST(FontDatabase, RegistersEveryFamilyNameInEveryLanguageAndTheTraits) {
    TempDir dir;
    test::FontVariant variant;
    // One face carries three family names, spread over two name ids and two language ids, and each
    // of them has to lead to it.
    variant.names = {
        {1, 0x0409, "Legacy Name"}, {16, 0x0409, "Typographic Name"}, {1, 0x0804, "测试黑体"}};
    // Weight, width and style all differ from the regular 400, 5 and normal, so a reader that
    // dropped one of them and kept a default would be noticed.
    variant.weight = 300;
    variant.width = 3;
    variant.italic = true;
    add_variant(dir / "face.ttf", variant);

    const std::vector<font::FaceInfo> faces = font::read_face_tables(dir / "face.ttf");
    ASSERT_EQ(faces.size(), 1u);
    // The comparison includes order: the names come back in the order in which the variant lists
    // them.
    EXPECT_EQ(faces[0].families,
              (std::vector<std::string>{"Legacy Name", "Typographic Name", "测试黑体"}));
    EXPECT_EQ(faces[0].traits.weight, 300);
    EXPECT_EQ(faces[0].traits.width, 3);
    EXPECT_EQ(faces[0].traits.style, FontStyle::Italic);

    FontDatabase database;
    database.load_folders({dir.path()});
    // Family names match whole and with their case, so neither "typographic name" nor the prefix
    // "Typographic" finds the face.
    EXPECT_TRUE(database.query("测试黑体", {}));
    EXPECT_TRUE(database.query("Typographic Name", {}));
    EXPECT_FALSE(database.query("typographic name", {}));
    EXPECT_FALSE(database.query("Typographic", {}));
}

// Four faces share one family name. Style is compared before weight, which drops the italic face
// although it also weighs 400; then 400 wins over 300 and 700.
TEST(FontDatabase, QueryPicksTheRegularFaceOfTheFamily) {
    TempDir dir;
    add_variant(dir / "light.ttf", test::font_variant("Microsoft YaHei", 300));
    add_variant(dir / "bold.ttf", test::font_variant("Microsoft YaHei", 700));
    add_variant(dir / "regular.ttf", test::font_variant("Microsoft YaHei", 400));
    test::FontVariant italic = test::font_variant("Microsoft YaHei", 400);
    italic.italic = true;
    add_variant(dir / "italic.ttf", italic);
    FontDatabase database;
    database.load_folders({dir.path()});
    EXPECT_EQ(database.face(*database.query("Microsoft YaHei", font::kRegular))->path,
              dir / "regular.ttf");
}

TEST(SystemFontFolders, AreFontconfigsFoldersUnlessTheTestVariableIsSet) {
    const char* saved = std::getenv("PIXMARL_FONT_DIRS");
    // Copied into a string because the pointer from getenv may stop being valid once setenv or
    // unsetenv changes the variable.
    const std::optional<std::string> previous =
        saved ? std::optional<std::string>(saved) : std::nullopt;

    unsetenv("PIXMARL_FONT_DIRS");
    const std::vector<fs::path> folders = font::system_font_folders();
    // Checks only that this folder is among the results, since the rest depends on how the machine
    // is configured.
    EXPECT_NE(std::find(folders.begin(), folders.end(), fs::path("/usr/share/fonts")),
              folders.end());

    // The value is split at colons, empty parts are dropped and spaces are kept, so "/a::/b c"
    // gives two folders.
    setenv("PIXMARL_FONT_DIRS", "/a::/b c", 1);
    EXPECT_EQ(font::system_font_folders(), (std::vector<fs::path>{"/a", "/b c"}));
    // Set but empty is not the same as unset: it means no folders, with no fallback to the
    // system's own.
    setenv("PIXMARL_FONT_DIRS", "", 1);
    EXPECT_TRUE(font::system_font_folders().empty());

    // Later tests in this process see the same environment, so the old state is put back,
    // including the difference between empty and unset.
    if (previous) {
        setenv("PIXMARL_FONT_DIRS", previous->c_str(), 1);
    } else {
        unsetenv("PIXMARL_FONT_DIRS");
    }
}

// --- the lookup order -------------------------------------------------------------------------

// Installs the given families into `dir`: "WenQuanYi Micro Hei" as a copy of the real font,
// every other one as a renamed DejaVu Sans.
void install_families(const fs::path& dir, const std::vector<std::string>& families) {
    // The position becomes part of the file name, so families[0] is written to family0.ttf.
    // AFaceThatDoesNotLoadCountsAsNotFound depends on that name.
    for (std::size_t i = 0; i < families.size(); ++i) {
        if (families[i] == "WenQuanYi Micro Hei") {
            // This is a link to the installed file, so finding this family also needs a scan that
            // follows links to files.
            fs::create_symlink(test::installed_font("wqy-microhei.ttc"), dir / "wqy.ttc");
        } else {
            add_variant(dir / ("family" + std::to_string(i) + ".ttf"),
                        test::font_variant(families[i]));
        }
    }
}

TEST(FontLookup, TriesTheSixFamiliesInOrderThenArial) {
    struct Case {
        std::vector<std::string> installed;
        const char* chosen;  // nullptr: no font
    };
    // Where only neighbours in the order are installed, the preferred one is listed last, so file
    // order cannot explain the result. Near misses such as "arial" or "Microsoft YaHei UI" do not
    // count, and no other installed font steps in.
    const Case cases[] = {
        {{"Arial", "WenQuanYi Micro Hei", "Source Han Sans SC", "Microsoft YaHei"},
         "Microsoft YaHei"},
        {{"Arial", "Noto Sans CJK SC", "PingFang SC", "Hiragino Sans GB"}, "PingFang SC"},
        {{"Noto Sans CJK SC", "Hiragino Sans GB"}, "Hiragino Sans GB"},
        {{"Source Han Sans SC", "Noto Sans CJK SC"}, "Noto Sans CJK SC"},
        {{"WenQuanYi Micro Hei", "Source Han Sans SC"}, "Source Han Sans SC"},
        {{"Arial", "WenQuanYi Micro Hei"}, "WenQuanYi Micro Hei"},
        {{"Arial", "Helvetica"}, "Arial"},
        {{"Helvetica", "arial", "Microsoft YaHei UI"}, nullptr},
        {{}, nullptr},
    };
    for (const Case& c : cases) {
        // A new folder for each case keeps the families of the previous case out of the lookup.
        TempDir dir;
        install_families(dir.path(), c.installed);
        const auto font = font::find_font({dir.path()});
        if (c.chosen == nullptr) {
            // There is no family name to print here, so the number of installed families
            // identifies the case.
            EXPECT_EQ(font, nullptr) << c.installed.size();
        } else {
            ASSERT_NE(font, nullptr) << c.chosen;
            EXPECT_EQ(font->family_name(), c.chosen);
        }
    }
}

TEST(FontLookup, AFaceThatDoesNotLoadCountsAsNotFound) {
    TempDir dir;
    install_families(dir.path(), {"PingFang SC", "Arial"});
    FontDatabase database;
    database.load_folders({dir.path()});
    // Removed after the scan, so the database still lists PingFang SC but its file cannot be
    // loaded. The lookup has to move on to the next family instead of giving up.
    fs::remove(dir / "family0.ttf");
    const auto font = font::choose_font(database);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->family_name(), "Arial");
}

// A collection's faces are told apart: the face that matched is the one loaded, not face 0.
TEST(FontLookup, LoadsTheMatchedFaceOfACollection) {
    TempDir dir;
    fs::copy_file(test::installed_font("wqy-microhei.ttc"), dir / "wqy.ttc");
    FontDatabase database;
    database.load_folders({dir.path()});
    const auto font =
        font::load_font_face(database, *database.query("WenQuanYi Micro Hei Mono", {}));
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->index(), 1u);
    EXPECT_EQ(font->family_name(), "WenQuanYi Micro Hei Mono");
    // An id equal to the size belongs to no face and gives null.
    EXPECT_EQ(font::load_font_face(database, database.size()), nullptr);
}

// --- the process-wide font (each case runs in a fresh process) -------------------------------

class SystemFont : public ::testing::Test {
  protected:
    // The threadsafe style starts the test program again for the child instead of only forking, so
    // a font already looked up in this process is not carried over.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Runs `body` in a child process whose font folder (PIXMARL_FONT_DIRS) is a fresh folder that
// `install` fills; the body reports on stderr and the child exits 0 when all went well.
void run_in_fresh_process(const std::function<void(const fs::path&)>& install,
                          const std::function<bool(const fs::path&)>& body) {
    // The variable is set before `body` runs because the first rendering reads it. The inner block
    // ends before _Exit, which runs no destructors, so the temporary folder is still removed.
    EXPECT_EXIT(
        {
            bool ok = false;
            {
                TempDir dir;
                install(dir.path());
                setenv("PIXMARL_FONT_DIRS", dir.path().c_str(), 1);
                ok = body(dir.path());
            }
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(SystemFont, NoUsableFontFailsEveryRenderingWithoutScanningAgain) {
    run_in_fresh_process(
        [](const fs::path&) {},
        [](const fs::path& dir) {
            // The first rendering triggers the lookup, which finds an empty folder; the failure is
            // remembered for the rest of the process.
            const std::string first = test::error_message([] { render_text_mask("水印", 20); });
            // A font installed later is not seen: the lookup ran once.
            add_variant(dir / "arial.ttf", test::font_variant("Arial"));
            const std::string second = test::error_message([] { render_text_mask("水印", 20); });
            std::fprintf(stderr, "%s / %s\n", first.c_str(), second.c_str());
            return first == "系统未找到可用字体" && second == first;
        });
}

TEST_F(SystemFont, ArialDrawsChineseTextAsItsMissingGlyph) {
    run_in_fresh_process(
        [](const fs::path& dir) { add_variant(dir / "arial.ttf", test::font_variant("Arial")); },
        [](const fs::path&) {
            const TextMask mask = render_text_mask("水印", 40);
            // Asks for at least one pixel of full value, so a blank mask of the right size does
            // not pass.
            const bool inked = std::count(mask.data.begin(), mask.data.end(), 255) > 0;
            std::fprintf(stderr, "%ux%u\n", mask.width, mask.height);
            // The bounds are loose on purpose: at size 40, two glyphs side by side should be wider
            // than tall and more than half the size high.
            return inked && mask.height > 20 && mask.width > mask.height;
        });
}

TEST_F(SystemFont, ConcurrentFirstRenderingsAllSeeTheSameFont) {
    run_in_fresh_process(
        [](const fs::path& dir) {
            fs::copy_file(test::installed_font("wqy-microhei.ttc"), dir / "wqy.ttc");
        },
        [](const fs::path&) {
            // Sized once and not grown afterwards, so the references held by the threads stay
            // valid. Each thread writes its own element, which needs no lock.
            std::vector<TextMask> masks(8);
            std::vector<std::thread> threads;
            for (TextMask& mask : masks) {
                threads.emplace_back([&mask] { mask = render_text_mask("水印 Pixmarl", 30); });
            }
            // All threads have to finish before the masks are read below.
            for (std::thread& thread : threads) thread.join();
            const auto& font = font::system_font();
            bool same = font && font->family_name() == "WenQuanYi Micro Hei";
            for (const TextMask& mask : masks) {
                same = same && mask.data == masks[0].data && mask.width == masks[0].width;
            }
            // Eight empty masks would also be equal to each other, so the first one must hold
            // data.
            return same && !masks[0].data.empty();
        });
}

}  // namespace
}  // namespace pixmarl
