/*
 * Gathers findings in fields and turns them into one log line. The note methods only record; flush
 * builds the sentence, at the latest when the destructor runs, so calling it early settles the
 * text.
 */
#include "core/DamageReport.h"

#include "core/Log.h"
#include "core/StringUtils.h"

#include <utility>

DamageReport::DamageReport(std::wstring file, std::wstring format)
    : m_file(std::move(file)), m_format(std::move(format))
{
}

DamageReport::~DamageReport()
{
    // An exception that left the destructor would call std::terminate.
    try {
        flush();
    } catch (...) {
        // A message that cannot be written is no reason to end the program.
    }
}

void DamageReport::noteCutOff(uint64_t held, uint64_t announced, const wchar_t* units, const wchar_t* source)
{
    // The first shortfall noted is kept; later ones are ignored.
    if (held >= announced || m_cut)
        return;
    m_cut = true;
    m_held = held;
    m_announced = announced;
    m_units = units;
    m_source = source;
}

void DamageReport::noteDamage(uint64_t samplePosition)
{
    if (m_damaged++ == 0)
        m_firstDamage = samplePosition;
}

void DamageReport::flush()
{
    if (m_logged || !found())
        return;
    // Set before the message is built, so a failed attempt is not repeated by the destructor.
    m_logged = true;
    std::wstring what;
    if (m_damaged == 1)
        what = util::wformat(L"has a damaged frame at sample %llu", static_cast<unsigned long long>(m_firstDamage));
    else if (m_damaged > 1)
        what = util::wformat(L"has %llu damaged frames, the first at sample %llu",
                            static_cast<unsigned long long>(m_damaged),
                            static_cast<unsigned long long>(m_firstDamage));
    if (m_cut) {
        // The shortfall goes in front of the damage: "holds 10 of the 20 samples its header
        // announces and has a damaged frame at sample 5".
        what = util::wformat(L"holds %llu of the %llu %s its %s announces", static_cast<unsigned long long>(m_held),
                            static_cast<unsigned long long>(m_announced), m_units.c_str(), m_source.c_str()) +
               (what.empty() ? L"" : L" and " + what);
    }
    const wchar_t* verdict = m_cut ? L"the file seems cut off" : L"what could be decoded is kept";
    const std::wstring name = m_file.empty() ? std::wstring(L"input") : m_file;
    Log::instance()->printf(L"WARNING: %s: the %s stream %s; %s\n", name.c_str(), m_format.c_str(), what.c_str(),
                            verdict);
}
