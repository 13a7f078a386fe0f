/*
 * Turns matrix text into rows of complex coefficients, reading one character at a time and leaving
 * the numbers to fscanf. Both loaders open a file and hand it to parseMatrix, which throws on
 * malformed text but accepts an empty file or rows of unequal length, so the user of the matrix
 * must check its shape.
 */
#include "dsp/MatrixFile.h"

#include "core/StringUtils.h"
#include "core/Win32.h"
#include "platform/system/ProgramFile.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>

Matrix parseMatrix(FILE* fp)
{
    Matrix matrix;
    MatrixRow row;
    for (int c; (c = std::getc(fp)) != EOF;) {
        if (c == '\n') {
            if (!row.empty())
                matrix.push_back(std::move(row));
            row.clear();
            continue;
        }
        // Any other white space separates numbers; '\r' of CRLF files included.
        if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f')
            continue;
        // A number may not start with '+' or '.': ".5" throws, while "-.5" and "0.5" pass.
        if (!(c == '-' || (c >= '0' && c <= '9')))
            throw std::runtime_error("invalid char in matrix preset file");
        std::ungetc(c, fp);
        double value;
        if (std::fscanf(fp, "%lf", &value) != 1)
            throw std::runtime_error("invalid matrix preset file");
        // The suffix must touch its number: "0.5k" gives (0, -0.5), but "0.5 k" throws at the k. A
        // character that is no suffix goes back, so a newline still ends the row.
        const int suffix = std::getc(fp);
        if (suffix == 'i' || suffix == 'I' || suffix == 'j' || suffix == 'J') {
            row.emplace_back(0.0f, float(value));
        } else if (suffix == 'k' || suffix == 'K') {
            row.emplace_back(0.0f, float(-value));
        } else {
            if (suffix != EOF)
                std::ungetc(suffix, fp);
            row.emplace_back(float(value), 0.0f);
        }
    }
    // The last line may lack a newline.
    if (!row.empty())
        matrix.push_back(std::move(row));
    return matrix;
}

Matrix loadMatrixFile(const std::wstring& path)
{
    std::shared_ptr<FILE> fp = win32::fopen(path, L"r");
    return parseMatrix(fp.get());
}

Matrix loadMatrixPreset(const std::wstring& name)
{
    const std::wstring relative = L"matrix/" + name + L".txt";
    std::vector<std::wstring> folders;
    const char* home = std::getenv("HOME");
    if (home)
        folders.push_back(util::utf8ToWideLenient(home) + L"/.lorv");
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config)
        folders.push_back(util::utf8ToWideLenient(config) + L"/lorv");
    else if (home)
        folders.push_back(util::utf8ToWideLenient(home) + L"/.config/lorv");
    std::string program = platform::programFolder();
    if (!program.empty() && program.back() == '/')
        program.pop_back();
    // The program's folder is always in the list, so the loop below ends with an open file or the
    // last candidate's exception.
    folders.push_back(util::utf8ToWideLenient(program));

    // A candidate that does not open moves on to the next; the last one's error is reported.
    std::shared_ptr<FILE> fp;
    for (size_t i = 0; !fp; ++i) {
        try {
            fp = win32::fopen(folders[i] + L"/" + relative, L"r");
        } catch (const std::runtime_error&) {
            if (i + 1 == folders.size())
                throw;
        }
    }
    return parseMatrix(fp.get());
}
