#include "core/DamageReport.h"
#include "platform/DebugOutput.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The messages the reports below write, as the debugger output receives every one of them.
class DamageReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::setDebugOutputHook([this](const std::wstring& text) { m_messages.push_back(text); });
    }
    void TearDown() override { platform::setDebugOutputHook(nullptr); }
    std::vector<std::wstring> m_messages;
};

TEST_F(DamageReportTest, EverythingFoundGoesOutOnceInOneWarning)
{
    {
        DamageReport report(L"dir/a.flac", L"FLAC");
        report.noteDamage(4096);
        report.noteDamage(81920);
        report.noteCutOff(90000, 441000);
        report.noteCutOff(10, 20);  // the first cut stands
        report.flush();
        report.noteDamage(95000);   // after the warning: not logged again
        report.flush();
    }
    {
        DamageReport report(L"b.wv", L"WavPack");
        report.noteDamage(12);
    }  // logged when the report goes
    {
        DamageReport report(L"c.wav", L"WAV");
        report.noteCutOff(100, 100);  // nothing missing
    }
    const std::vector<std::wstring> expected = {
        L"WARNING: dir/a.flac: the FLAC stream holds 90000 of the 441000 samples its header announces and has 2 "
        L"damaged frames, the first at sample 4096; the file seems cut off\n",
        L"WARNING: b.wv: the WavPack stream has a damaged frame at sample 12; what could be decoded is kept\n",
    };
    EXPECT_EQ(m_messages, expected);
}

} // namespace
