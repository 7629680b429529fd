// The embedded page: the four files are served as stored, with their content types; nothing else.
#include <gtest/gtest.h>

#include "shell/page_files.hpp"
#include "test_support.hpp"

namespace pixmarl::shell {
namespace {

// Copies the bytes into a vector and leaves the reference with the caller, who still has to
// release it.
std::vector<std::uint8_t> bytes_of(GBytes* data) {
    gsize size = 0;
    const auto* p = static_cast<const std::uint8_t*>(g_bytes_get_data(data, &size));
    return {p, p + size};
}

TEST(PageFiles, TheFourFilesAreTheSourceFilesByteForByte) {
    const std::filesystem::path frontend =
        std::filesystem::path(PIXMARL_SOURCE_DIR) / "frontend";
    const struct {
        const char* path;
        const char* content_type;
    } cases[] = {{"/index.html", "text/html"},
                 {"/app.js", "text/javascript"},
                 {"/style.css", "text/css"},
                 {"/logo.png", "image/png"}};
    for (const auto& c : cases) {
        const auto file = find_page_file(c.path);
        // Stops the test here when a file is missing, since the lines below dereference the
        // optional.
        ASSERT_TRUE(file.has_value()) << c.path;
        EXPECT_EQ(file->content_type, c.content_type);
        // The + 1 skips the leading slash: joining a folder with the absolute path "/app.js" would
        // give "/app.js" itself and lose the frontend folder.
        EXPECT_EQ(bytes_of(file->data), test::read_bytes(frontend / (c.path + 1))) << c.path;
        // Each successful lookup hands the caller a reference to the data, released here once the
        // bytes are compared.
        g_bytes_unref(file->data);
    }
}

// The lookup is an exact match on the whole string: letter case, a missing slash, a ".." step or a
// query each make it fail, even where a tidied path would name an embedded file.
TEST(PageFiles, AnyOtherPathIsNotFound) {
    for (const char* path :
         {"/favicon.ico", "/", "", "index.html", "/INDEX.HTML", "/../page/app.js",
          "/shell/bridge.js", "/page/index.html", "/index.html?x=1"}) {
        EXPECT_FALSE(find_page_file(path).has_value()) << path;
    }
}

TEST(PageFiles, TheShellsOwnScriptAndIconAreEmbedded) {
    EXPECT_NE(resource_text(kBridgeScriptResource).find("__PIXMARL__"), std::string::npos);
    GBytes* icon = embedded_bytes(kWindowIconResource);
    ASSERT_NE(icon, nullptr);
    const auto bytes = bytes_of(icon);
    // Can be released already, because bytes_of made a copy.
    g_bytes_unref(icon);
    const std::filesystem::path source = std::filesystem::path(PIXMARL_SOURCE_DIR) /
                                         "app/resources/icons/pixmarl-16.png";
    EXPECT_EQ(bytes, test::read_bytes(source));
}

}  // namespace
}  // namespace pixmarl::shell
