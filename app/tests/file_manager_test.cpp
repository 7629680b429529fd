// Showing a folder through xdg-open: what its end, or its not ending, means.
#include "core/file_manager.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "support/app_test_support.hpp"

namespace pixmarl::app {
namespace {

using Kind = FileManagerOutcome::Kind;
using test::TempDir;

// Puts a stand-in xdg-open running `script` first on PATH for the test's lifetime; a null
// script leaves PATH without any xdg-open.
class Opener {
  public:
    Opener(const TempDir& dir, const char* script) : saved_(std::getenv("PATH")) {
        const std::filesystem::path bin = dir / "bin";
        std::filesystem::create_directories(bin);
        if (script != nullptr) {
            test::write_text(bin / "xdg-open", std::string("#!/bin/sh\n") + script + "\n");
            ::chmod((bin / "xdg-open").c_str(), 0755);
        }
        ::setenv("PATH", bin.c_str(), 1);
    }
    ~Opener() {
        if (saved_.empty()) {
            ::unsetenv("PATH");
        } else {
            ::setenv("PATH", saved_.c_str(), 1);
        }
    }
    Opener(const Opener&) = delete;
    Opener& operator=(const Opener&) = delete;

  private:
    std::string saved_;
};

TEST(ShowInFileManager, OutcomeFollowsTheOpener) {
    using std::chrono::milliseconds;
    const milliseconds ample(60000);  // an opener that ends is never waited for this long
    const struct {
        const char* script;
        milliseconds settle;
        Kind kind;
    } cases[] = {
        {nullptr, ample, Kind::NoOpener},
        {"exit 0", ample, Kind::Shown},
        {"exit 3", ample, Kind::NoHandler},
        {"exit 1", ample, Kind::Failed},
        {"exit 4", ample, Kind::Failed},
        {"kill -9 $$", ample, Kind::Failed},
        // Still running when the wait ends: a file manager started in the foreground, which
        // may stay for as long as its window, and may even fail after it. (It lets go of the
        // test's output at once, which the test runner would wait for.)
        {"exec >/dev/null 2>&1; /bin/sleep 60; exit 3", milliseconds(300), Kind::Shown},
    };
    for (const auto& c : cases) {
        TempDir dir;
        Opener opener(dir, c.script);
        const FileManagerOutcome outcome = show_in_file_manager(dir.path(), c.settle);
        EXPECT_EQ(outcome.kind, c.kind) << (c.script ? c.script : "no xdg-open");
    }
}

TEST(ShowInFileManager, AnOpenerThatCannotRunIsNotStarted) {
    TempDir dir;
    Opener opener(dir, "exit 0");
    ::chmod((dir / "bin" / "xdg-open").c_str(), 0644);
    const FileManagerOutcome outcome = show_in_file_manager(dir.path());
    EXPECT_EQ(outcome.kind, Kind::NotStarted);
    EXPECT_EQ(outcome.error, EACCES);
}

}  // namespace
}  // namespace pixmarl::app
