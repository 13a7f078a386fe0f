// A read-only stand-in for the system registry: an INI-like text file whose sections name keys
// ("[HKEY_LOCAL_MACHINE\SOFTWARE\Vendor\Product]") and whose "Name=value" lines are the values.
// Key paths and value names compare without regard to ASCII case, as the registry treats them.
// A missing file, key or value behaves as a missing registry entry; nothing here throws for a
// malformed file: lines that cannot be read are skipped.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace platform {

class RegistryStore {
public:
    // Parses the text of a registry file (UTF-8; an optional byte-order mark is skipped).
    //  - "[key path]" starts a key; "HKLM\" and "HKCU\" abbreviate the two usual roots, repeated
    //    or trailing backslashes are ignored. The same key may appear more than once.
    //  - "Name=value": blanks around name and value are dropped; a name or value in double
    //    quotes is unquoted, with \\ and \" unescaped inside the quotes. A later line for the
    //    same name replaces the earlier one.
    //  - Blank lines and lines starting with ';' or '#' are comments; a value line outside any
    //    key, a line without '=' or a section header without ']' is skipped.
    static RegistryStore parse(const std::string& text);
    // Reads and parses a file; a file that cannot be read gives an empty store.
    static RegistryStore load(const std::string& path);

    // The string value, or nothing when the key or value does not exist.
    std::optional<std::string> value(const std::string& keyPath, const std::string& name) const;

private:
    // normalised key path -> lower-cased value name -> value
    std::map<std::string, std::map<std::string, std::string>> m_keys;
};

// The registry file in effect: the file named by LORV_REGISTRY when that is set and not empty
// (even when it does not exist, so a caller can force an empty registry); otherwise
// $XDG_CONFIG_HOME/lorv/registry.ini (or ~/.config/lorv/registry.ini) when that file exists;
// otherwise the install's own registry.ini in <sysconfdir>/lorv (/etc/lorv for the /usr prefix),
// found from where the program runs (see InstallLayout.h).
std::string registryFilePath();

// One value of the registry file in effect, read afresh on every call.
std::optional<std::string> queryRegistryValue(const std::string& keyPath, const std::string& name);

// The "InstallDir" value of a key under HKEY_LOCAL_MACHINE, e.g. "SOFTWARE\Vendor\Product".
std::optional<std::string> queryInstallDir(const std::string& subKey);

} // namespace platform
