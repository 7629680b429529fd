/*
 * Checks trimming and UTF-8 decoding on short literal strings, malformed bytes among them.
 */
#include "pixmarl/text.hpp"

#include "test_support.hpp"

namespace pixmarl {
namespace {

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"  abc  ", "abc"},
        {"\t\n\v\f\r abc", "abc"},
        {"\u3000水印\u3000", "水印"},
        {"\u00a0a b\u2003", "a b"},
        {"\u200bzero width\u200b", "\u200bzero width\u200b"},  // not white space
        {"   ", ""},
        {"", ""},
        {" \xff ", "\xff"},
    };
    for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim_white_space(text), trimmed) << text;
}

TEST(DecodeUtf8Char, ReadsCodePointsAndInvalidSubparts) {
    EXPECT_EQ(decode_utf8_char("a", 0).code, U'a');
    Utf8Char han = decode_utf8_char("世", 0);
    EXPECT_EQ(han.code, U'世');
    EXPECT_EQ(han.length, 3u);
    EXPECT_TRUE(han.valid);
    // The first two bytes of a three-byte character with the last one missing are consumed
    // together, as length 2 and one replacement character. That is why lossy_utf8 below puts a
    // single U+FFFD before the z.
    Utf8Char cut = decode_utf8_char("\xe4\xb8", 0);
    EXPECT_EQ(cut.code, U'\uFFFD');
    EXPECT_EQ(cut.length, 2u);
    EXPECT_FALSE(cut.valid);
    EXPECT_EQ(decode_utf8_char("\xed\xa0\x80", 0).length, 1u);  // a surrogate is not UTF-8
    EXPECT_EQ(lossy_utf8("a\xe4\xb8z"), "a\uFFFDz");
}

}  // namespace
}  // namespace pixmarl
