#include "driver/Startup.h"

#include "core/Interrupt.h"
#include "core/Log.h"
#include "core/Options.h"
#include "core/StringUtils.h"
#include "driver/BatchLoop.h"
#include "driver/DecodeFile.h"
#include "driver/Listings.h"
#include "driver/OutputNaming.h"
#include "driver/Version.h"
#include "driver/WideArguments.h"
#include "platform/DebugOutput.h"
#include "platform/Locale.h"
#include "platform/console/Console.h"
#include "platform/console/Signals.h"
#include "platform/system/LibraryNames.h"
#include "platform/system/LibrarySearchPath.h"
#include "platform/system/Module.h"
#include "platform/system/Process.h"
#include "platform/system/ProgramFile.h"
#include "platform/system/Registry.h"
#include "platform/system/VersionResource.h"
#include "platform/toolbox/api/AudioToolbox.h"
#include "platform/toolbox/api/CoreFoundation.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace {

// Denormal results become zero and denormal operands read as zero, on this thread only.
void enableFlushToZero()
{
#if defined(__SSE__) || defined(__x86_64__)
    _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
}

std::wstring commandLineText(int argc, char** argv)
{
    std::string line;
    for (int i = 0; i < argc; ++i) {
        if (i)
            line += ' ';
        line += argv[i];
    }
    return util::utf8ToWideLenient(line);
}

// Opens a --log file still held when the run ends, so that its messages (the error that ended
// the run among them) are written.
struct HeldLogOpener {
    HeldLogOpener() = default;
    HeldLogOpener(const HeldLogOpener&) = delete;
    HeldLogOpener& operator=(const HeldLogOpener&) = delete;
    ~HeldLogOpener() { Log::instance()->open_held_file(); }
};

// Saves the terminal title when the run starts and puts it back on every way out, also while
// an exception unwinds.
class TerminalTitleGuard {
public:
    explicit TerminalTitleGuard(bool active) : m_active(active)
    {
        if (m_active)
            sys::saveTerminalTitle();
    }
    ~TerminalTitleGuard()
    {
        if (m_active)
            sys::restoreTerminalTitle();
    }
    TerminalTitleGuard(const TerminalTitleGuard&) = delete;
    TerminalTitleGuard& operator=(const TerminalTitleGuard&) = delete;

private:
    bool m_active;
};

// The toolbox, kept loaded for the rest of the process: the encoder registration lives inside
// it, and the late-bound toolbox calls find this same library on the search path.
// Never released, so the library is not unloaded while static destructors run either.
platform::ModuleHandle& toolboxModule()
{
    static auto* module = new platform::ModuleHandle;
    return *module;
}

void registerHighEfficiencyEncoder(const platform::ModuleHandle& module)
{
    auto factory = reinterpret_cast<AudioComponentFactoryFunction>(
        platform::moduleSymbol(module, "ACMP4AACHighEfficiencyEncoderFactory"));
    if (!factory)
        return;
    using RegisterFunction = AudioComponent (*)(const AudioComponentDescription*, CFStringRef, UInt32,
                                                AudioComponentFactoryFunction);
    using MakeStringFunction = CFStringRef (*)(const char*);
    auto registerComponent =
        reinterpret_cast<RegisterFunction>(platform::moduleSymbol(module, "AudioComponentRegister"));
    auto makeString =
        reinterpret_cast<MakeStringFunction>(platform::moduleSymbol(module, "__CFStringMakeConstantString"));
    if (!registerComponent || !makeString)
        return;
    AudioComponentDescription description{fourcc("aenc"), fourcc("aach"), 0, 0, 0};
    // The status is not checked: without the encoder an HE-AAC encode fails where it is looked up.
    registerComponent(&description, makeString("MPEG4 High Efficiency AAC Encoder"), 0, factory);
}

// The toolbox library is not there (as opposed to there but unusable).
class ToolboxNotLoaded : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string joined(const std::vector<std::string>& parts, const char* separator)
{
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : separator) + part;
    return text;
}

// One line after the error: where the toolbox was looked for and how to make it found.
std::string toolboxNotFoundHint()
{
    std::string registry = platform::registryFilePath();
    std::error_code error;
    bool registryRead = std::filesystem::is_regular_file(registry, error);
    return util::format("The toolbox (%s) was looked for in %s, then on the system loader's path; the registry "
                        "file %s %s. Install lorv with `cmake --install`, or set LORV_REGISTRY to a registry file "
                        "whose InstallDir names the folder that holds the toolbox.",
                        joined(platform::linuxLibraryNames("CoreAudioToolbox.dll"), ", ").c_str(),
                        joined(platform::librarySearchFolders(), ", ").c_str(), registry.c_str(),
                        registryRead ? "was read" : "does not exist");
}

} // namespace

std::wstring exceptionText(const std::exception& e)
{
    try {
        return util::utf8ToWideLenient(e.what());
    } catch (...) {
        return L"unknown error";
    }
}

std::vector<std::string> toolboxSearchFolders()
{
    // Every step puts its folder in front, so the folder added last is searched first.
    std::vector<std::string> folders;
    try {
        for (const char* key : {"SOFTWARE\\Apple Inc.\\Apple Application Support",
                                "SOFTWARE\\Apple Computer, Inc.\\iTunes"}) {
            auto dir = platform::queryInstallDir(key);
            if (dir && !dir->empty())
                folders.insert(folders.begin(), *dir);
        }
    } catch (...) {
        // A registry that cannot be read adds nothing.
    }
    std::string programFolder = platform::programFolder();
    if (!programFolder.empty())
        folders.insert(folders.begin(), programFolder + "QTfiles");
    return folders;
}

std::string loadToolbox()
{
    std::string error;
    platform::ModuleHandle module = platform::loadModule("CoreAudioToolbox.dll", &error);
    if (!module)
        throw ToolboxNotLoaded("CoreAudioToolbox.dll: " + error);
    std::string resource;
    if (!platform::readVersionResource(module, resource))
        throw std::runtime_error("FindResourceExW: " + platform::moduleFilePath(module) +
                                 " has no version resource");
    std::string version = platform::fileVersionFromResource(resource);
    registerHighEfficiencyEncoder(module);
    toolboxModule() = module;
    return version;
}

int lorvMain(int argc, char** argv)
{
    enableFlushToZero();
    platform::debugOutput(commandLineText(argc, argv) + L"\n");
    Options options;
    platform::initTextLocale();
    std::setbuf(stderr, nullptr);
    platform::raiseOpenFileLimit(2048);
    sys::ignoreBrokenPipe();
    sys::ignoreFileSizeLimit();

    WideArguments arguments(argc, argv);
    int nargs = arguments.argc();
    wchar_t** args = arguments.argv();
    if (!Options::parse(options, nargs, args))
        return 1;

    try {
        TerminalTitleGuard title(options.verbosity != 0);
        Log* log = Log::instance();
        if (options.verbosity != 0)
            log->enable_stderr();
        // The log file is truncated only once the run knows it is none of its inputs and
        // outputs: the batch opens it when the inputs are open, this guard on every other way.
        if (options.log_file) {
            checkLogFileName(options, std::vector<std::wstring>(args, args + nargs));
            log->hold_file(options.log_file);
        }
        HeldLogOpener heldLog;
        if (options.nice)
            platform::lowerProcessPriority();

        std::string banner = util::format("lorv %s", kProgramVersion);
        platform::setLibrarySearchPath(toolboxSearchFolders());
        std::string version = loadToolbox();
        banner = util::format("%s, CoreAudioToolbox %s", banner.c_str(), version.c_str());
        options.banner = util::utf8ToWideLenient(banner);
        if (!options.formats)
            log->printf(L"%s\n", options.banner.c_str());

        if (options.check) {
            listLibraries();
            return 0;
        }
        if (options.formats) {
            listAacFormats(fourcc("aac "));
            listAacFormats(fourcc("aach"));
            return 0;
        }
        bool allWritten = runBatch(options, nargs, args);
        // A stopped run finished its current output but left the rest undone: never a success.
        if (g_interrupted.load(std::memory_order_relaxed))
            return sys::interruptExitStatus();
        // A decode that stopped on an error, or a refused track, let the batch go on, but the
        // run did not succeed.
        return !allWritten || decodeErrorSeen() ? 2 : 0;
    } catch (const ToolboxNotLoaded& e) {
        Log::instance()->printf(L"ERROR: %s\n%s\n", exceptionText(e).c_str(),
                                util::utf8ToWideLenient(toolboxNotFoundHint()).c_str());
        return 2;
    } catch (const std::exception& e) {
        Log::instance()->printf(L"ERROR: %s\n", exceptionText(e).c_str());
        // A stop request that cut a wait short (an open, read or write) ends the run with an
        // error, but the run was stopped: the status says so.
        if (g_interrupted.load(std::memory_order_relaxed))
            return sys::interruptExitStatus();
        return 2;
    }
}
