/*
 * Answers registry-style queries from a text file of [key path] headers followed by name=value
 * lines. parse stores key paths and value names in a normalised form, and value puts its arguments
 * through the same helpers before looking them up, so a change to the normalising must serve both
 * sides. queryRegistryValue chooses, reads and parses the file anew on each call, so edits show at
 * the next query. A file that cannot be opened, an unknown key and an unknown name all give an
 * empty result.
 */
#include "platform/system/Registry.h"

#include "platform/system/InstallLayout.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace platform {

namespace {

// Only A to Z change, whatever the locale, so the bytes of UTF-8 characters outside ASCII pass
// through untouched.
std::string lowerAscii(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

std::string trim(const std::string& s)
{
    // The '\r' matters for files with Windows line ends, since getline removes only the '\n'.
    const char* blanks = " \t\r\n\f\v";
    size_t begin = s.find_first_not_of(blanks);
    if (begin == std::string::npos)
        return {};
    size_t end = s.find_last_not_of(blanks);
    return s.substr(begin, end - begin + 1);
}

// Lower case, empty path elements dropped, the short root names expanded.
std::string normaliseKeyPath(const std::string& path)
{
    std::string result;
    size_t pos = 0;
    bool first = true;
    while (pos <= path.size()) {
        size_t next = path.find('\\', pos);
        if (next == std::string::npos)
            next = path.size();
        std::string element = lowerAscii(trim(path.substr(pos, next - pos)));
        if (!element.empty()) {
            if (first && element == "hklm")
                element = "hkey_local_machine";
            else if (first && element == "hkcu")
                element = "hkey_current_user";
            if (!first)
                result += '\\';
            result += element;
            first = false;
        }
        pos = next + 1;
    }
    return result;
}

// Removes surrounding double quotes, unescaping \\ and \" inside them. Unquoted text is kept.
std::string unquote(const std::string& s)
{
    if (s.size() < 2 || s.front() != '"' || s.back() != '"')
        return s;
    std::string result;
    for (size_t i = 1; i + 1 < s.size(); ++i) {
        if (s[i] == '\\' && i + 2 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"'))
            ++i;
        result += s[i];
    }
    return result;
}

bool isRegularFile(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

RegistryStore RegistryStore::parse(const std::string& text)
{
    RegistryStore store;
    // A UTF-8 byte order mark is cut off, since otherwise a header on the first line would not
    // start with '['.
    std::istringstream in(text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? text.substr(3) : text);
    std::string line;
    // The key that value lines go to, inside store. While it is null, before the first valid
    // header or after a broken one, value lines are dropped.
    std::map<std::string, std::string>* key = nullptr;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            // A broken header ends the previous key too: its values must not land there.
            key = nullptr;
            if (line.back() != ']')
                continue;
            std::string path = normaliseKeyPath(line.substr(1, line.size() - 2));
            // A header that appears again continues the same key, and a repeated name then
            // replaces the earlier value.
            if (!path.empty())
                key = &store.m_keys[path];
            continue;
        }
        // The first '=' divides the line, so a=b=c stores "b=c" under "a".
        size_t eq = line.find('=');
        if (!key || eq == std::string::npos)
            continue;
        std::string name = unquote(trim(line.substr(0, eq)));
        if (name.empty())
            continue;
        (*key)[lowerAscii(name)] = unquote(trim(line.substr(eq + 1)));
    }
    return store;
}

RegistryStore RegistryStore::load(const std::string& path)
{
    // Opened in binary mode so the text reaches parse unchanged.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    return parse(text.str());
}

std::optional<std::string> RegistryStore::value(const std::string& keyPath, const std::string& name) const
{
    auto key = m_keys.find(normaliseKeyPath(keyPath));
    if (key == m_keys.end())
        return std::nullopt;
    auto entry = key->second.find(lowerAscii(trim(name)));
    if (entry == key->second.end())
        return std::nullopt;
    return entry->second;
}

std::string registryFilePath()
{
    // A file named here wins without a check that it exists; if it cannot be opened, queries find
    // nothing rather than moving on to the user's file.
    const char* named = std::getenv("LORV_REGISTRY");
    if (named && *named)
        return named;
    std::string user;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the base-directory rules say.
    if (xdg && xdg[0] == '/')
        user = std::string(xdg) + "/lorv/registry.ini";
    else if (home && *home)
        user = std::string(home) + "/.config/lorv/registry.ini";
    // The files are alternatives and are not merged: once the user's file exists, the installed
    // one is not consulted, even for keys the user's file lacks.
    if (!user.empty() && isRegularFile(user))
        return user;
    return installedRegistryFile();
}

std::optional<std::string> queryRegistryValue(const std::string& keyPath, const std::string& name)
{
    return RegistryStore::load(registryFilePath()).value(keyPath, name);
}

std::optional<std::string> queryInstallDir(const std::string& subKey)
{
    // subKey is given without a root and without a leading backslash, though normalising would
    // drop an extra one.
    return queryRegistryValue("HKEY_LOCAL_MACHINE\\" + subKey, "InstallDir");
}

} // namespace platform
