#pragma once
// The parsed command line. Built once with its defaults, filled by Options::parse, and read
// by the rest of the run.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/Chapter.h"
#include "platform/toolbox/api/AudioToolboxTypes.h" // fourcc

// One --drc option: a compressor stage of the filter chain.
struct DrcParams {
    double threshold;           // dB, below 0
    double ratio;               // above 1
    double knee_width;          // dB, 0 or more
    double attack;              // ms, 0 or more
    double release;             // ms, 0 or more
    const wchar_t* stat_file;   // gain log file, or null
};

struct Options {
    int32_t control_mode = -1;        // 0 CBR, 1 ABR, 2 constrained VBR, 3 true VBR
    int32_t quality = -1;             // AAC encoder quality 0..2
    int32_t rate = -1;                // output rate: -1 keep, 0 auto, else Hz
    int32_t verbosity = 1;
    int32_t lowpass = 0;
    int32_t native_resampler_quality = -1;
    int32_t chanmask = -1;
    uint32_t num_priming = 2112;
    int32_t bits_per_sample = 0;
    uint32_t raw_channels = 2;
    uint32_t raw_rate = 44100;
    uint32_t artwork_size = 0;
    uint32_t native_resampler_complexity = 0;
    uint32_t text_codepage = 0;
    uint32_t gapless_mode = 0;        // 0 iTunSMPB, 1 edit list and sample groups, 2 both
    const wchar_t* output_filename = nullptr;
    const wchar_t* output_directory = nullptr;
    const wchar_t* raw_format = L"S16LE";
    const wchar_t* fname_format = L"${tracknumber}${title& }${title}";
    const wchar_t* chapter_file = nullptr;
    const wchar_t* log_file = nullptr;
    const wchar_t* matrix_preset = nullptr;
    const wchar_t* matrix_file = nullptr;
    const wchar_t* tmpdir = nullptr;
    const wchar_t* start = nullptr;
    const wchar_t* end = nullptr;
    const wchar_t* delay = nullptr;
    bool raw = false;
    bool adts = false;
    bool caf = false;
    bool stat = false;
    bool nice = false;
    bool ignorelength = false;
    bool no_optimize = false;
    bool native_resampler = false;
    bool check = false;
    bool normalize = false;
    bool formats = false;
    bool threading = false;
    bool concat = false;
    bool no_matrix_normalize = false;
    bool no_dither = false;
    bool fname_from_tag = false;
    bool sort_args = false;
    bool no_smart_padding = false;
    bool limiter = false;
    bool copy_artwork = false;
    double bitrate = -1.0;            // kbps, or the true VBR quality 0..127
    double gain = 0.0;                // dB
    uint32_t output_format = 0;       // 'aac ', 'aach', 'alac', 'lpcm', 'peak' or 'play'
    std::vector<DrcParams> drc_params;
    std::map<uint32_t, std::string> tags;           // item FourCC -> UTF-8 value
    std::map<uint32_t, std::wstring> tag_files;     // item FourCC -> file holding the value
    std::map<std::string, std::string> long_tags;   // free-form items
    std::vector<Chapter> chapters;                  // the --chapter file, start times
    std::vector<std::wstring> artwork_files;
    std::vector<std::vector<char>> artworks;
    std::wstring banner;
    std::vector<uint32_t> chanmap;                  // 1-based input channels in output order
    std::vector<uint32_t> cue_tracks;

    // Scans the command line, converts and checks every option and applies the final
    // defaults. On success argv points at the first input name and argc counts the inputs
    // (all non-options, moved behind the options, in the order given). On failure a message
    // (or the usage text) has been printed; the caller exits with code 1.
    static bool parse(Options& options, int& argc, wchar_t**& argv);

    // The test of "standard output is a disk file" used by the M4A-to-pipe check; tests
    // replace it.
    static std::function<bool()> stdoutIsDiskFile;
};
