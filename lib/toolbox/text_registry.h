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
 *  of a message read on its own learns its message's state from. A text
 *  registered again with the same value, or one within it, counts on the
 *  first's entry, so that the value stays known for the text until the last
 *  of them is removed, whichever ends first. One node per text registered,
 *  never per item of one. Any thread may add, remove and look up; the
 *  values themselves are the caller's to share.
 */
template <typename Value> class TextRegistry
{
private:
    struct Entry
    {
        const char *end;
        std::shared_ptr<Value> value;
        size_t count;
    };
    std::mutex _lock;
    std::map<const char *, Entry, std::less<>> _texts;

    // the entry whose text holds the byte at text, or the end; with the lock held
    typename std::map<const char *, Entry, std::less<>>::iterator within(const char *text)
    {
        auto after = _texts.upper_bound(text);
        if (after == _texts.begin()) return _texts.end();
        auto at = std::prev(after);
        return text < at->second.end ? at : _texts.end();
    }

public:
    /**
     *  The text of size bytes from text, which must not overlap one
     *  registered with another value; an empty one is not kept. Returns
     *  what to give remove() (null for an empty text)
     */
    const char *add(const char *text, size_t size, std::shared_ptr<Value> value)
    {
        if (size == 0) return nullptr;
        const std::lock_guard<std::mutex> guard(_lock);
        auto at = within(text);
        if (at != _texts.end() && at->second.value == value) {
            ++at->second.count;
            return at->first;
        }
        _texts.insert_or_assign(text, Entry{text + size, std::move(value), 1});
        return text;
    }

    /** one registration of value given by add() ends */
    void remove(const char *added, const Value *value)
    {
        const std::lock_guard<std::mutex> guard(_lock);
        auto at = _texts.find(added);
        // a text registered since with another value at the same place is that one's
        if (at == _texts.end() || at->second.value.get() != value) return;
        if (--at->second.count == 0) _texts.erase(at);
    }

    /** the value of the registered text that holds the byte at text, or null */
    std::shared_ptr<Value> holding(const char *text)
    {
        const std::lock_guard<std::mutex> guard(_lock);
        auto at = within(text);
        return at != _texts.end() ? at->second.value : nullptr;
    }
};

}
