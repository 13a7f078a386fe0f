// What a reader finds wrong with its file as it opens and reads it: a stream shorter than its
// header announces (a cut-off file), or frames the decoder reported damaged. Whatever was
// decoded is kept; the findings go out as one warning per input that names the file:
//   WARNING: <file>: the <format> stream holds 352800 of the 1323000 samples its header
//   announces; the file seems cut off
#pragma once

#include <cstdint>
#include <string>

class DamageReport {
public:
    // format names the stream in the warning ("FLAC", "WAV"); file is the input's name as given.
    DamageReport(std::wstring file, std::wstring format);
    // Logs what was found and not yet logged.
    ~DamageReport();

    // The stream holds `held` of the `announced` units ("samples", "frames") that its `source`
    // ("header", "Xing header") announces. Nothing is noted when nothing is missing.
    void noteCutOff(uint64_t held, uint64_t announced, const wchar_t* units = L"samples",
                    const wchar_t* source = L"header");
    // A frame or packet the decoder reported damaged, at a sample position; counted, and the
    // first position kept.
    void noteDamage(uint64_t samplePosition);
    // Logs the warning once, with everything noted so far; later findings are not logged.
    void flush();

    bool found() const { return m_cut || m_damaged; }

private:
    std::wstring m_file;
    std::wstring m_format;
    bool m_cut = false;
    uint64_t m_held = 0;
    uint64_t m_announced = 0;
    std::wstring m_units;
    std::wstring m_source;
    uint64_t m_damaged = 0;
    uint64_t m_firstDamage = 0;
    bool m_logged = false;
};
