// Writing an operation's files at once or holding them for later gives the same folder, names,
// bytes and failures; files made ahead are written in input order.
#include "pixmarl/output_writer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "pixmarl/files_ahead.hpp"
#include "pixmarl/transforms.hpp"
#include "test_support.hpp"
#include "util/thread_pool.hpp"

namespace pixmarl {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// The text of what `action` throws; "" when it throws nothing.
std::string failure_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Every file of a folder with its bytes, by name.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> folder_bytes(const fs::path& dir) {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
    for (const std::string& name : test::list_folder(dir)) {
        files.emplace_back(name, test::read_bytes(dir / name));
    }
    return files;
}

// One operation's writes, ending in the failure `fail_with` ("" for none) after them.
void write_some(OutputWriter& out, const fs::path& source, const std::string& fail_with) {
    const Image image = test::make_test_image(9, 7, PixelType::Rgba8);
    out.write_image(image, "pic", OutFormat::Png, std::nullopt);
    out.write_image(image, "pic", OutFormat::Jpg, 70, "a note");
    out.write_bytes("raw", "bin", {1, 2, 3});
    out.copy_file(source, "pic", "png", "copied");
    if (fail_with == "encoder") {
        // WebP refuses the width: a direct write makes the file and removes it again.
        out.write_image(Image(17000, 1, PixelType::Rgb8), "wide", OutFormat::WebP, 80);
    }
    if (!fail_with.empty()) throw Error(fail_with);
}

TEST(HeldOutputs, WriteTheFolderADirectWriteMakes) {
    for (const std::string fail_with : {"", "later", "encoder"}) {
        TempDir dir;
        const fs::path source = dir / "source.png";
        save_image(test::make_test_image(5, 5, PixelType::Rgb8), source, OutFormat::Png, {});
        fs::create_directories(dir / "direct");
        fs::create_directories(dir / "held");
        // Names already taken, so the free-name search has work to do in both folders.
        for (const char* folder : {"direct", "held"})
            test::write_text(dir / folder / "pic.png", "x");

        FolderWriter direct(dir / "direct");
        const std::string direct_error = failure_of([&] { write_some(direct, source, fail_with); });

        HeldOutputs held;
        try {
            write_some(held, source, fail_with);
        } catch (...) {
            held.hold_failure(std::current_exception());
        }
        EXPECT_GT(held.held_bytes(), 3u);
        FolderWriter later(dir / "held");
        EXPECT_EQ(failure_of([&] { std::move(held).write_to(later); }), direct_error) << fail_with;

        EXPECT_EQ(folder_bytes(dir / "held"), folder_bytes(dir / "direct")) << fail_with;
        ASSERT_EQ(later.files().size(), direct.files().size());
        for (std::size_t i = 0; i < later.files().size(); ++i) {
            EXPECT_EQ(later.files()[i].name, direct.files()[i].name);
            EXPECT_EQ(later.files()[i].bytes, direct.files()[i].bytes);
            EXPECT_EQ(later.files()[i].note, direct.files()[i].note);
        }
    }
}

TEST(FilesAhead, WritesInInputOrderWhatMakingOneAfterTheOtherWrites) {
    const std::size_t before = util::parallel_threads();
    util::set_parallel_threads(8);
    TempDir dir;
    std::vector<fs::path> sources;
    for (int i = 0; i < 24; ++i) {
        sources.push_back(dir / ("in-" + std::to_string(i) + ".png"));
        save_image(test::make_test_image(40 + i, 30, PixelType::Rgb8), sources.back(),
                   OutFormat::Png, {});
    }
    // Every third source fails after writing a file; names repeat across sources.
    auto operation = [&](std::size_t i, OutputWriter& out) {
        const Image image = open_image(sources[i]);
        out.write_image(image, "out", i % 2 ? OutFormat::Jpg : OutFormat::Png, 90);
        if (i % 3 == 2) throw Error("failed " + std::to_string(i));
        out.write_image(image, "second", OutFormat::Png, std::nullopt);
    };
    auto run = [&](const fs::path& folder, const FilesAhead::Operation& op) {
        fs::create_directories(folder);
        std::vector<std::string> log;
        FilesAhead ahead(sources, op);
        for (std::size_t i = 0; i < sources.size(); ++i) {
            FolderWriter out(folder);
            log.push_back(failure_of([&] { ahead.write(i, out); }));
            for (const OutputFile& file : out.files()) log.push_back(file.name);
        }
        return log;
    };
    // Making source 1 ahead is certain: source 0, the caller's, waits until it is made.
    std::mutex mutex;
    std::condition_variable changed;
    bool second_made = false;
    const std::vector<std::string> ahead_log =
        run(dir / "ahead", [&](std::size_t i, OutputWriter& out) {
            if (i == 0) {
                std::unique_lock lock(mutex);
                EXPECT_TRUE(
                    changed.wait_for(lock, std::chrono::seconds(60), [&] { return second_made; }));
            }
            operation(i, out);
            if (i == 1) {
                std::lock_guard lock(mutex);
                second_made = true;
                changed.notify_all();
            }
        });
    util::set_parallel_threads(1);  // nothing ahead: one source after the other
    const std::vector<std::string> serial_log = run(dir / "serial", operation);
    util::set_parallel_threads(before);

    EXPECT_EQ(ahead_log, serial_log);
    EXPECT_EQ(folder_bytes(dir / "ahead"), folder_bytes(dir / "serial"));
}

// An input named like an output of an earlier source of the same job may not exist yet when
// later sources are looked at: it is read at its turn, as one file after the other would.
// Memory that runs out while work ahead holds some never fails a source: work made ahead that
// runs out is done again at its turn, and a turn that runs out while work ahead runs has all of
// it stand back, takes back what it wrote and is done again alone, as one source after the
// other would do it. Here memory is enough for one source at a time.
TEST(FilesAhead, MemoryMissingWhileOthersWorkNeverFailsASource) {
    const std::size_t before = util::parallel_threads();
    TempDir dir;
    std::vector<fs::path> sources;
    for (int i = 0; i < 16; ++i) {
        sources.push_back(dir / ("in-" + std::to_string(i) + ".png"));
        save_image(test::make_test_image(30 + i, 20, PixelType::Rgb8), sources.back(),
                   OutFormat::Png, {});
    }
    std::atomic<int> working{0};
    std::atomic<int> refused{0};
    auto operation = [&](std::size_t i, OutputWriter& out) {
        working.fetch_add(1);
        struct Leave {
            std::atomic<int>& working;
            ~Leave() { working.fetch_sub(1); }
        } leave{working};
        const Image image = open_image(sources[i]);
        out.write_image(image, "out", OutFormat::Png, std::nullopt);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (working.load() > 1) {
            refused.fetch_add(1);
            throw std::bad_alloc();
        }
        out.write_image(image, "second", OutFormat::Png, std::nullopt);
    };
    auto run = [&](const fs::path& folder) {
        fs::create_directories(folder);
        std::vector<std::string> log;
        TakenNames taken;
        FilesAhead ahead(sources, operation);
        for (std::size_t i = 0; i < sources.size(); ++i) {
            FolderWriter out(folder, &taken);
            log.push_back(failure_of([&] { ahead.write(i, out); }));
            for (const OutputFile& file : out.files()) log.push_back(file.name);
        }
        return log;
    };
    util::set_parallel_threads(8);
    const std::vector<std::string> ahead_log = run(dir / "ahead");
    util::set_parallel_threads(1);
    const std::vector<std::string> serial_log = run(dir / "serial");
    util::set_parallel_threads(before);

    EXPECT_GT(refused.load(), 0);  // memory did run out while others worked
    EXPECT_EQ(ahead_log, serial_log);
    EXPECT_EQ(folder_bytes(dir / "ahead"), folder_bytes(dir / "serial"));
    EXPECT_EQ(std::count(serial_log.begin(), serial_log.end(), ""), 16);
}

// Memory that runs out at a source's own turn, with nothing else held, is that source's
// failure, in words that say so.
TEST(FilesAhead, MemoryMissingAtItsOwnTurnIsTheSourcesFailure) {
    TempDir dir;
    const std::vector<fs::path> sources = {dir / "a.png", dir / "b.png"};
    for (const fs::path& source : sources) {
        save_image(test::make_test_image(8, 8, PixelType::Rgb8), source, OutFormat::Png, {});
    }
    FilesAhead ahead(sources, [&](std::size_t i, OutputWriter& out) {
        if (i == 1) throw std::bad_alloc();
        out.write_image(open_image(sources[i]), "a", OutFormat::Png, std::nullopt);
    });
    fs::create_directories(dir / "out");
    for (std::size_t i = 0; i < sources.size(); ++i) {
        FolderWriter out(dir / "out");
        EXPECT_EQ(failure_of([&] { ahead.write(i, out); }),
                  i == 0 ? "" : "内存不足，无法处理: " + sources[1].string());
    }
}

TEST(FilesAhead, AnInputMadeByAnEarlierOutputIsReadAtItsTurn) {
    const std::size_t before = util::parallel_threads();
    util::set_parallel_threads(8);
    TempDir dir;
    const fs::path first = dir / "first.png";
    save_image(test::make_test_image(12, 10, PixelType::Rgb8), first, OutFormat::Png, {});
    const std::vector<fs::path> sources = {first, dir / "made.png", dir / "made.png"};
    FilesAhead ahead(sources, [&](std::size_t i, OutputWriter& out) {
        out.write_image(open_image(sources[i]), i == 0 ? "made" : "copy", OutFormat::Png, {});
    });
    std::vector<std::string> names;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        FolderWriter out(dir.path());
        ahead.write(i, out);
        names.push_back(out.files().at(0).name);
    }
    util::set_parallel_threads(before);
    EXPECT_EQ(names, (std::vector<std::string>{"made.png", "copy.png", "copy-2.png"}));
    EXPECT_EQ(test::read_bytes(dir / "copy-2.png"), test::read_bytes(dir / "made.png"));
}

struct SourceChange {
    const char* name;
    void (*change)(const fs::path& source, const fs::path& spare_png);
    void (*prepare)(const fs::path& source) = nullptr;  // before the job begins
};

// The source of the case that rewrites it through a mapping (test::SharedMapping).
std::unique_ptr<test::SharedMapping> g_mapped;

struct ChangedSourceCase {
    const char* op;
    SourceChange change;
};

void PrintTo(const ChangedSourceCase& c, std::ostream* os) {
    *os << c.op << " " << c.change.name;
}

class ChangedSource : public testing::TestWithParam<ChangedSourceCase> {};

// A source that changes after it was made ahead and before its turn is made again at its turn:
// what is written is what one source after the other writes from the changed file (its error,
// or the bytes judged), never what was made from the file as it was.
TEST_P(ChangedSource, IsMadeAgainAtItsTurn) {
    const ChangedSourceCase& c = GetParam();
    const std::size_t before = util::parallel_threads();
    TempDir dir;
    std::vector<fs::path> sources;
    for (int i = 0; i < 6; ++i) {
        sources.push_back(dir / "in" / ("f" + std::to_string(i) + ".jpg"));
        fs::create_directories(sources.back().parent_path());
        // Quality 3: compressing it again at 75 is larger, so the source is copied.
        save_image(test::make_test_image(120, 80, PixelType::Rgb8), sources.back(), OutFormat::Jpg,
                   3);
    }
    const fs::path spare = dir / "spare.png";
    save_image(test::make_test_image(30, 20, PixelType::Rgba8), spare, OutFormat::Png, {});
    constexpr std::size_t kChanged = 3;
    const std::string op = c.op;
    auto run_op = [&](std::size_t i, OutputWriter& out) {
        if (op == "compress") {
            compress_into(sources[i], CompressParams{}, out);
        } else {
            convert_into(sources[i], ConvertParams{OutFormat::Png, std::nullopt, std::nullopt},
                         out);
        }
    };
    auto run = [&](const fs::path& folder, const FilesAhead::Operation& operation) {
        fs::create_directories(folder);
        std::vector<std::string> log;
        FilesAhead ahead(sources, operation);
        for (std::size_t i = 0; i < sources.size(); ++i) {
            FolderWriter out(folder);
            std::string seen = failure_of([&] { ahead.write(i, out); });
            for (const OutputFile& file : out.files()) {
                seen += " | " + file.name + " " + file.note.value_or("");
            }
            log.push_back(seen);
        }
        return log;
    };

    // The first source, the caller's, waits until the changed one has been made ahead; that one
    // changes its file right after reading it, before anything can take its result.
    if (c.change.prepare != nullptr) c.change.prepare(sources[kChanged]);
    util::set_parallel_threads(8);
    std::mutex mutex;
    std::condition_variable made;
    bool changed = false;
    const std::vector<std::string> ahead_log =
        run(dir / "ahead", [&](std::size_t i, OutputWriter& out) {
            if (i == 0) {
                std::unique_lock lock(mutex);
                EXPECT_TRUE(made.wait_for(lock, std::chrono::seconds(60), [&] { return changed; }));
            }
            run_op(i, out);
            std::lock_guard lock(mutex);
            if (i == kChanged && !changed) {
                c.change.change(sources[kChanged], spare);
                changed = true;
                made.notify_all();
            }
        });
    util::set_parallel_threads(1);
    const std::vector<std::string> serial_log = run(dir / "serial", run_op);
    util::set_parallel_threads(before);
    g_mapped.reset();

    EXPECT_EQ(ahead_log, serial_log);
    EXPECT_EQ(folder_bytes(dir / "ahead"), folder_bytes(dir / "serial"));
    // The change shows: the changed source does not come out as its unchanged neighbour does.
    std::string unchanged = serial_log.at(kChanged - 1);
    for (std::size_t at; (at = unchanged.find("f2")) != std::string::npos;) {
        unchanged.replace(at, 2, "f3");
    }
    EXPECT_NE(serial_log.at(kChanged), unchanged);
}

const SourceChange kGarbage{"Garbage", [](const fs::path& source, const fs::path&) {
                                test::write_text(source, "NOT A JPEG");
                            }};
const SourceChange kEmptied{
    "Emptied", [](const fs::path& source, const fs::path&) { fs::resize_file(source, 0); }};
const SourceChange kOtherFormat{"OtherFormat", [](const fs::path& source, const fs::path& png) {
                                    fs::copy_file(png, source.string() + ".new");
                                    fs::rename(source.string() + ".new", source);
                                }};

// Rewritten in place through a mapping: neither its size nor its times change.
const SourceChange kMappedRewrite{
    "MappedRewrite", [](const fs::path&, const fs::path&) { g_mapped->fill('x'); },
    [](const fs::path& source) { g_mapped = std::make_unique<test::SharedMapping>(source); }};

INSTANTIATE_TEST_SUITE_P(Table, ChangedSource,
                         testing::Values(ChangedSourceCase{"compress", kMappedRewrite},
                                         ChangedSourceCase{"convert", kMappedRewrite},
                                         ChangedSourceCase{"compress", kGarbage},
                                         ChangedSourceCase{"compress", kEmptied},
                                         ChangedSourceCase{"compress", kOtherFormat},
                                         ChangedSourceCase{"convert", kGarbage},
                                         ChangedSourceCase{"convert", kEmptied},
                                         ChangedSourceCase{"convert", kOtherFormat}),
                         [](const testing::TestParamInfo<ChangedSourceCase>& info) {
                             return std::string(info.param.op) + info.param.change.name;
                         });

}  // namespace
}  // namespace pixmarl
