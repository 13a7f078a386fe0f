// The handles of one kind that are alive, so that a stale or made-up handle gets a status instead
// of being followed.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <unordered_set>

namespace toolbox {

template <class T>
class HandleSet {
public:
    void add(T* handle)
    {
        std::unique_lock lock(m_mutex);
        m_live.insert(handle);
    }
    // True when the handle was alive (and is now forgotten).
    bool remove(T* handle)
    {
        std::unique_lock lock(m_mutex);
        return m_live.erase(handle) == 1;
    }
    bool contains(T* handle) const
    {
        std::shared_lock lock(m_mutex);
        return m_live.count(handle) == 1;
    }

private:
    mutable std::shared_mutex m_mutex;
    std::unordered_set<T*> m_live;
};

} // namespace toolbox
