/*
 * Writes log messages and dumps to standard output through one shared instance. printf and the
 * named level functions gather their arguments and pass them to vprintf, which drops messages
 * above the verbosity and ends each printed one with a newline. dump applies no level filter, so
 * its callers decide when to dump, while hexDump filters at MP4_LOG_VERBOSE2 and sends its rows
 * through printf.
 */
#include "mp4kit/mp4log.h"

#include "mp4kit/mp4alloc.h"
#include "mp4kit/mp4exception.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace mp4kit::impl {

// Constant initialization sets the verbosity before any dynamic initializer runs, so static
// objects elsewhere can already log while they are being constructed.
constinit Log log;

void Log::vprintf(int32_t level, const char* format, va_list ap)
{
    MP4KIT_ASSERT(format);
    if (level > verbosity_)
        return;
    vfprintf(stdout, format, ap);
    fputc('\n', stdout);
}

void Log::printf(int32_t level, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    try {
        vprintf(level, format, ap);
    } catch (...) {
        va_end(ap);
        throw;
    }
    va_end(ap);
}

// va_end has to run even if vprintf throws, hence the catch and rethrow. The macro expands to
// several statements and uses the caller's parameter named format, so it has to stand as a
// function body of its own.
#define MP4KIT_LOG_AT(level)                                                                       \
    va_list ap;                                                                                    \
    va_start(ap, format);                                                                          \
    try {                                                                                          \
        vprintf(level, format, ap);                                                                \
    } catch (...) {                                                                                \
        va_end(ap);                                                                                \
        throw;                                                                                     \
    }                                                                                              \
    va_end(ap)

void Log::errorf(const char* format, ...) { MP4KIT_LOG_AT(MP4_LOG_ERROR); }
void Log::warningf(const char* format, ...) { MP4KIT_LOG_AT(MP4_LOG_WARNING); }
void Log::verbose1f(const char* format, ...) { MP4KIT_LOG_AT(MP4_LOG_VERBOSE1); }
void Log::verbose3f(const char* format, ...) { MP4KIT_LOG_AT(MP4_LOG_VERBOSE3); }

void Log::dump(uint8_t indent, const char* format, ...)
{
    MP4KIT_ASSERT(verbosity_ != MP4_LOG_NONE);
    MP4KIT_ASSERT(format);
    MP4KIT_ASSERT(format[0] != '\0');
    // A %*c with width 0 still prints one blank, so an indent of 0 has to skip the call.
    if (indent > 0)
        fprintf(stdout, "%*c", int(indent), ' ');
    va_list ap;
    va_start(ap, format);
    vfprintf(stdout, format, ap);
    va_end(ap);
    fputc('\n', stdout);
}

void Log::hexDump(uint8_t indent, const uint8_t* pBytes, uint32_t numBytes, const char* fileName,
                  const char* propertyName)
{
    MP4KIT_ASSERT(pBytes || (numBytes == 0));
    if (verbosity_ < MP4_LOG_VERBOSE2)
        return;

    // The prefix: indent blanks, then the file and property names, at most 255 characters.
    char* prefix = static_cast<char*>(MP4Calloc(size_t(indent) + 256));
    memset(prefix, ' ', indent);
    snprintf(prefix + indent, 256, "\"%s\": %s", fileName ? fileName : "",
             propertyName ? propertyName : "");

    try {
        for (uint32_t start = 0; start < numBytes; start += 16) {
            // The last row may be short: 20 bytes give rows at 0 and 16, the second with run 4 and
            // twelve blank cells that keep the character column aligned.
            uint32_t run = numBytes - start < 16 ? numBytes - start : 16;
            char cell[16];
            std::string line(prefix);
            snprintf(cell, sizeof cell, ":%08x: ", start);
            line += cell;
            for (uint32_t i = 0; i < 16; i++) {
                if (i < run) {
                    snprintf(cell, sizeof cell, "%02x ", pBytes[start + i]);
                    line += cell;
                } else {
                    line += "   ";
                }
            }
            for (uint32_t i = 0; i < run; i++) {
                unsigned char c = pBytes[start + i];
                line += isprint(c) ? char(c) : '.';
            }
            // The row is passed as an argument, not as the format, because names and bytes in it
            // may contain percent signs.
            printf(MP4_LOG_VERBOSE2, "%s", line.c_str());
        }
    } catch (...) {
        MP4Free(prefix);
        throw;
    }
    MP4Free(prefix);
}

} // namespace mp4kit::impl
