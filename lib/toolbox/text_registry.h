#pragma once
#include <cstddef>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>

namespace Zorvane::Toolbox {

/**
 *  Texts (blocks of memory that do not overlap) registered with a value
 *  each, so that a pointer anywhere within one finds its value: what a part
 *  of a message read on its own learns its message's state from. One node
 *  per text registered, never per item of one. Any thread may add, remove
 *  and look up; the values themselves are the caller's to share.
 */
template <typename Value> class TextRegistry
{
private:
    struct Entry
    {
        const char *end;
        std::shared_ptr<Value> value;
    };
    std::mutex _lock;
    std::map<const char *, Entry, std::less<>> _texts;

public:
    /** the text of size bytes from text, which must not overlap one registered; an empty one is not kept */
    void add(const char *text, size_t size, std::shared_ptr<Value> value)
    {
        if (size == 0) return;
        const std::lock_guard<std::mutex> guard(_lock);
        _texts.insert_or_assign(text, Entry{text + size, std::move(value)});
    }

    void remove(const char *text)
    {
        const std::lock_guard<std::mutex> guard(_lock);
        _texts.erase(text);
    }

    /** the value of the registered text that holds the byte at text, or null */
    std::shared_ptr<Value> holding(const char *text)
    {
        const std::lock_guard<std::mutex> guard(_lock);
        auto after = _texts.upper_bound(text);
        if (after == _texts.begin()) return nullptr;
        const Entry &entry = std::prev(after)->second;
        return text < entry.end ? entry.value : nullptr;
    }
};

}
