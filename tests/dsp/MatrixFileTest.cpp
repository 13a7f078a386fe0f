/*
 * Checks the matrix preset parser and the search for preset files by name. Text reaches the parser
 * through a temporary file, and its outcome is reduced to one string, so accepted and refused
 * inputs share a table. The search runs in a scratch folder: the fixture points HOME and
 * XDG_CONFIG_HOME into it before a test and restores them afterwards, because the environment
 * belongs to the whole process.
 */
#include "dsp/MatrixFile.h"

#include "core/StringUtils.h"
#include "tests/support/WaveTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using C = std::complex<float>;

// Returns "ok", or the message of the exception, in which case the matrix behind out is left as it
// was. The rewind also switches the stream from writing to reading.
std::string parse(const std::string& text, Matrix* out)
{
    std::shared_ptr<FILE> fp(std::tmpfile(), std::fclose);
    std::fwrite(text.data(), 1, text.size(), fp.get());
    std::rewind(fp.get());
    try {
        *out = parseMatrix(fp.get());
    } catch (const std::exception& e) {
        return e.what();
    }
    return "ok";
}

TEST(MatrixFileTest, ParsesRowsSuffixesAndRefusesBadNumbers)
{
    struct Row {
        const char* text;
        Matrix expected;
        const char* result;
    };
    // The suffixes i and J make a number imaginary; k and K do so with the sign flipped, so -0.5k
    // gives +0.5i. Blank lines add no row, and rows may differ in length. A lone minus is an
    // allowed character but no number, hence the other message.
    const Row rows[] = {
        {"1 0\n0 1\n", {{C(1, 0), C(0, 0)}, {C(0, 0), C(1, 0)}}, "ok"},
        {"0.5i -0.5k", {{C(0, 0.5f), C(0, 0.5f)}}, "ok"},
        {"1\r\n\n \t\n2 3e-1J 4K\r\n", {{C(1, 0)}, {C(2, 0), C(0, 0.3f), C(0, -4)}}, "ok"},
        {"", {}, "ok"},
        {"+1", {}, "invalid char in matrix preset file"},
        {".5", {}, "invalid char in matrix preset file"},
        {"1,2", {}, "invalid char in matrix preset file"},
        {"1 - 1", {}, "invalid matrix preset file"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        Matrix m;
        EXPECT_EQ(parse(r.text, &m), r.result);
        if (std::string(r.result) == "ok") {
            EXPECT_EQ(m, r.expected);
        }
    }
}

class PresetSearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_home = save("HOME");
        m_config = save("XDG_CONFIG_HOME");
        setenv("HOME", m_dir.file("home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", m_dir.file("config").c_str(), 1);
    }
    void TearDown() override
    {
        restore("HOME", m_home);
        restore("XDG_CONFIG_HOME", m_config);
    }
    void preset(const std::string& folder, const std::string& name, const std::string& text)
    {
        std::filesystem::create_directories(m_dir.file(folder) + "/matrix");
        // The temporary stream closes at the end of this statement, so the text is in the file
        // before a test loads it.
        std::ofstream(m_dir.file(folder) + "/matrix/" + name + ".txt") << text;
    }

private:
    // The flag keeps an unset variable apart from one set to an empty string, so that restore can
    // unset it again.
    static std::pair<bool, std::string> save(const char* name)
    {
        const char* v = std::getenv(name);
        return {v != nullptr, v ? v : ""};
    }
    static void restore(const char* name, const std::pair<bool, std::string>& v)
    {
        if (v.first)
            setenv(name, v.second.c_str(), 1);
        else
            unsetenv(name);
    }
    testsupport::ScratchDir m_dir;
    std::pair<bool, std::string> m_home, m_config;
};

TEST_F(PresetSearch, HomeFolderThenConfigurationFolderThenTheProgramsFolder)
{
    // The two copies of "both" hold different numbers, so the result shows which folder was read.
    preset("home/.lorv", "both", "1 2");
    preset("config/lorv", "both", "3 4");
    preset("config/lorv", "config", "5");
    EXPECT_EQ(loadMatrixPreset(L"both"), (Matrix{{C(1, 0), C(2, 0)}}));
    EXPECT_EQ(loadMatrixPreset(L"config"), (Matrix{{C(5, 0)}}));
    // Not found anywhere: the error names the last place looked, beside the program.
    try {
        loadMatrixPreset(L"absent");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(LORV_BUILD_DIR "/tests/matrix/absent.txt"),
                  std::string::npos)
            << e.what();
    }
    // A preset that does not parse is an error, not a reason to look further.
    preset("home/.lorv", "broken", "1,2");
    preset("config/lorv", "broken", "1 2");
    EXPECT_THROW(loadMatrixPreset(L"broken"), std::runtime_error);
}

} // namespace
