#pragma once
// Enumeration tables: rows of {value, compact name, formal name} with lookups by value and by
// name. Each table is one process-wide object built before the program starts.

#include "mp4kit/mp4text.h"

#include <cstdint>
#include <map>
#include <sstream>
#include <string>

namespace mp4kit::impl {

// Orders names by their upper-cased characters (compared as signed chars); a shorter name
// that agrees with the start of a longer one comes first.
struct LessIgnoreCase {
    bool operator()(const std::string& a, const std::string& b) const
    {
        size_t n = a.size() < b.size() ? a.size() : b.size();
        for (size_t i = 0; i < n; i++) {
            signed char ca = static_cast<signed char>(asciiUpper(a[i]));
            signed char cb = static_cast<signed char>(asciiUpper(b[i]));
            if (ca != cb)
                return ca < cb;
        }
        return a.size() < b.size();
    }
};

template <typename T, T UNDEFINED>
class Enum {
public:
    struct Entry {
        T type;
        std::string compact;
        std::string formal;
    };

    using MapToString = std::map<std::string, const Entry*, LessIgnoreCase>;
    using MapToType = std::map<T, const Entry*>;

    // entries ends with a row whose compact name is empty. For a repeated name (ignoring case)
    // the first row wins.
    explicit Enum(const Entry* entries) : m_entries(entries)
    {
        for (const Entry* e = entries; !e->compact.empty(); e++) {
            m_mapToString.emplace(e->compact, e);
            m_mapToType.emplace(e->type, e);
            m_size++;
        }
    }
    Enum(const Enum&) = delete;
    Enum& operator=(const Enum&) = delete;

    static constexpr T undefined = UNDEFINED;

    uint32_t size() const { return m_size; }
    const Entry* entries() const { return m_entries; }

    // A whole decimal number that is a value of the table; else a compact name equal to the
    // text ignoring case; else the one compact name that begins with the text (with case);
    // else the undefined value.
    T toType(const std::string& text) const
    {
        {
            std::istringstream iss(text);
            int number;
            iss >> number;
            if (!iss.fail() && iss.eof()) {
                auto found = m_mapToType.find(T(number));
                if (found != m_mapToType.end())
                    return found->second->type;
            }
        }
        auto byName = m_mapToString.find(text);
        if (byName != m_mapToString.end())
            return byName->second->type;

        const Entry* match = nullptr;
        int matches = 0;
        for (const auto& [name, entry] : m_mapToString) {
            if (name.compare(0, text.size(), text) == 0) {
                match = entry;
                matches++;
            }
        }
        return matches == 1 ? match->type : UNDEFINED;
    }

    // The compact (or formal) name of value, or "UNDEFINED(value)".
    std::string& toString(T value, std::string& buffer, bool formal = false) const
    {
        auto found = m_mapToType.find(value);
        if (found != m_mapToType.end())
            buffer = formal ? found->second->formal : found->second->compact;
        else
            buffer = "UNDEFINED(" + std::to_string(int64_t(value)) + ")";
        return buffer;
    }
    std::string toString(T value, bool formal = false) const
    {
        std::string buffer;
        return toString(value, buffer, formal);
    }

private:
    const Entry* m_entries;
    uint32_t m_size = 0;
    MapToString m_mapToString;
    MapToType m_mapToType;
};

} // namespace mp4kit::impl
