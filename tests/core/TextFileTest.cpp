/*
 * Checks how util::loadTextFile() turns raw bytes into wide text and which error text it throws
 * when it cannot, plus the mapping from charset names to code page numbers. The fixture gives each
 * test its own temporary directory; write() puts bytes there and returns the path, and errorOf()
 * turns a thrown error into a string. A code page of 0 asks for detection, another value names the
 * decoding to use.
 */
#include "core/StringUtils.h"
#include "core/TextFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

class TextFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp() overwrites the six X characters in place, so it needs a writable buffer, and
        // dir is set after that.
        std::string pattern = (std::filesystem::temp_directory_path() / "lorv-text-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::wstring write(const std::string& name, const std::string& bytes)
    {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // its path is returned.
        std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
        return util::utf8ToWide(dir + "/" + name);
    }
    std::string errorOf(const std::wstring& path, int32_t codePage)
    {
        try {
            util::loadTextFile(path, codePage);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "";
    }
    std::string dir;
};

} // namespace

TEST_F(TextFile, DecodesAndCleansUp)
{
    // Byte strings with zeros carry an explicit length. In the UTF-16LE row the pair D83C DFB5
    // decodes as 0x10000 + (0x3C << 10) + 0x3B5 = 0x1F3B5, and the literal is split after \xFE
    // because the following 'a' would be read as a hex digit. CRLF counts as one line end and so
    // does a lone CR, which is why "\r\r" gives two.
    struct Case {
        const char* name;
        std::string bytes;
        int32_t codePage;
        std::wstring text;
    } cases[] = {
        {"utf8 bom", "\xEF\xBB\xBFTITLE \"\xC3\xA9t\xC3\xA9\"\r\n", 0, L"TITLE \"\u00E9t\u00E9\"\n"},
        {"utf16le bom", std::string("\xFF\xFE" "a\0\r\0\n\0\x3C\xD8\xB5\xDF", 12), 0,
         L"a\n\U0001F3B5"},
        {"utf16be bom", std::string("\xFE\xFF\0a\0\r\x04\x10", 8), 0, L"a\n\u0410"},
        {"line ends", "a\r\nb\rc\n", 65001, L"a\nb\nc\n"},
        {"two carriage returns", "x\r\ry", 20127, L"x\n\ny"},
        {"nul ends the text", std::string("before\0after", 12), 1252, L"before"},
        {"ascii detected", "PERFORMER \"Someone\"\nTITLE \"Something\"\n", 0,
         L"PERFORMER \"Someone\"\nTITLE \"Something\"\n"},
        {"fixed code page wins", "caf\xE9", 1252, L"caf\u00E9"},
        {"empty with a code page", "", 1252, L""},
        {"only a bom", "\xEF\xBB\xBF", 65001, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(util::loadTextFile(write("t.txt", c.bytes), c.codePage), c.text);
    }
}

TEST_F(TextFile, DetectsALegacyCodePage)
{
    // The fixture is made by the system's own converter from UTF-8.
    std::wstring text = L"\u0412 \u0447\u0430\u0449\u0430\u0445 \u044e\u0433\u0430 \u0436\u0438"
                        L"\u043b \u0431\u044b \u0446\u0438\u0442\u0440\u0443\u0441? \u0414\u0430, "
                        L"\u043d\u043e \u0444\u0430\u043b\u044c\u0448\u0438\u0432\u044b\u0439 "
                        L"\u044d\u043a\u0437\u0435\u043c\u043f\u043b\u044f\u0440! \u0421\u044a"
                        L"\u0435\u0448\u044c \u0436\u0435 \u0435\u0449\u0451 \u044d\u0442\u0438"
                        L"\u0445 \u043c\u044f\u0433\u043a\u0438\u0445 \u0444\u0440\u0430\u043d"
                        L"\u0446\u0443\u0437\u0441\u043a\u0438\u0445 \u0431\u0443\u043b\u043e\u043a.\n";
    std::string utf8 = util::wideToUtf8(text);
    std::ofstream(dir + "/u.txt", std::ios::binary) << utf8 << utf8 << utf8;
    std::string cmd = "iconv -f UTF-8 -t CP1251 '" + dir + "/u.txt' > '" + dir + "/cp.txt'";
    if (std::system(cmd.c_str()) != 0)
        GTEST_SKIP() << "iconv is not available";
    std::wstring loaded = util::loadTextFile(util::utf8ToWide(dir + "/cp.txt"), 0);
    EXPECT_EQ(loaded, text + text + text);
}

TEST_F(TextFile, Errors)
{
    std::wstring empty = write("empty.txt", "");
    // Detection has nothing to judge in an empty file, whereas an empty file with code page 1252
    // loads as empty text.
    EXPECT_EQ(errorOf(empty, 0), dir + "/empty.txt: unknown charset");

    // The limit itself is still accepted and one byte more is refused. ASCII decodes to one wide
    // character per byte, so the sizes compare directly.
    std::wstring exact = write("exact.txt", std::string(util::kMaxTextFileSize, 'a'));
    EXPECT_EQ(util::loadTextFile(exact, 20127).size(), size_t(util::kMaxTextFileSize));
    std::wstring big = write("big.txt", std::string(util::kMaxTextFileSize + 1, 'a'));
    EXPECT_EQ(errorOf(big, 0), dir + "/big.txt: file too big");

    std::wstring text = write("x.txt", "abc");
    EXPECT_EQ(errorOf(text, 12345), dir + "/x.txt: unsupported code page 12345");

    std::string missing = errorOf(util::utf8ToWide(dir + "/missing.txt"), 0);
    // rfind() at position 0 tests for a prefix; the rest of the message is left open.
    EXPECT_EQ(missing.rfind(dir + "/missing.txt: ", 0), 0u) << missing;
    EXPECT_NE(errorOf(L"/dev/null", 0), "") << "a device has no length";

    // UTF-32 has no code page here.
    std::wstring utf32 = write("u32.txt", std::string("\xFF\xFE\0\0a\0\0\0b\0\0\0", 12));
    std::string e = errorOf(utf32, 0);
    EXPECT_TRUE(e == dir + "/u32.txt: unknown charset" || e.empty()) << e;
}

TEST(CharsetNames, MapToCodePages)
{
    // Names match exactly: lower case and a leading X are refused. ISO-8859-n becomes 28590 + n,
    // so part 15 gives 28605; a Windows name gives its own number, with or without the hyphen.
    // UTF-16 is known, yet gives 0.
    struct Case {
        const char* name;
        int32_t codePage; // -1: unknown charset
    } cases[] = {
        {"ASCII", 20127},         {"UTF-8", 65001},        {"UTF-16", 0},
        {"SHIFT_JIS", 932},       {"BIG5", 950},           {"KOI8-R", 20866},
        {"HZ-GB-2312", 52936},    {"GB18030", 54936},      {"WINDOWS-1251", 1251},
        {"WINDOWS1252", 1252},    {"IBM866", 866},         {"IBM-852", 852},
        {"CP949", 949},           {"ISO-8859-2", 28592},   {"ISO-8859-15", 28605},
        {"ISO-2022-JP", 50220},   {"ISO-2022-KR", 50225},  {"ISO-2022-CN", 50227},
        {"EUC-JP", 51932},        {"EUC-KR", 51949},       {"EUC-TW", 51950},
        {"MAC-CYRILLIC", 10007},  {"MAC-CENTRALEUROPE", 10029},
        {"MAC-ROMAN", -1},        {"ISO-2022-XX", -1},     {"UTF-32", -1},
        {"", -1},                 {"windows-1251", -1},    {"XWINDOWS-1251", -1},
        {"TIS-620", -1},          {"UHC", -1},             {"EUC-CN", -1},
    };
    for (const auto& c : cases) {
        int32_t cp = -1;
        bool known = util::codePageFromCharset(c.name, cp);
        EXPECT_EQ(known, c.codePage != -1) << c.name;
        if (known) {
            EXPECT_EQ(cp, c.codePage) << c.name;
        }
    }
}
