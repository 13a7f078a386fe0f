// Replays inputs through a fuzz target's entry point, for the normal build: each argument is a
// file or a folder of files (read recursively, in name order). As under the fuzzer, a single
// allocation above 512 MiB fails the input. Fails when nothing was replayed, so a mistyped corpus
// path cannot pass unnoticed.
#include "tests/support/AllocationCap.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    namespace fs = std::filesystem;
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; i++) {
        if (fs::is_directory(argv[i])) {
            for (const auto& entry : fs::recursive_directory_iterator(argv[i]))
                if (entry.is_regular_file())
                    inputs.push_back(entry.path());
        } else {
            inputs.push_back(argv[i]);
        }
    }
    std::sort(inputs.begin(), inputs.end());
    int failed = 0;
    for (const fs::path& path : inputs) {
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::fprintf(stderr, "replay %s (%zu bytes)\n", path.c_str(), bytes.size());
        try {
            alloccap::Cap cap(size_t(512) << 20);
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        } catch (const std::bad_alloc&) {
            std::fprintf(stderr, "FAILED: %s asked for more than 512 MiB at once\n", path.c_str());
            failed++;
        }
    }
    std::fprintf(stderr, "replayed %zu inputs\n", inputs.size());
    return inputs.empty() || failed ? 1 : 0;
}
