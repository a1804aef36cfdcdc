#pragma once
#include <cstddef>
#include <functional>
#include <iterator>
#include <list>
#include <unordered_map>
#include <utility>

namespace Zorvane::Httpd {

/**
 *  Values by key in the order of their last use, so that a bounded cache
 *  lets go of what was used longest ago and keeps what is asked for. Found
 *  by hash: a large cache is asked on every request, and a tree of
 *  thousands of scattered nodes costs a cache miss at each of its levels.
 *  Not locked: its owner guards it.
 */
template <class Key, class Value, class Hash = std::hash<Key>> class RecentlyUsed
{
private:
    /** the most recently used first */
    using Order = std::list<std::pair<Key, Value>>;
    Order _order;
    std::unordered_map<Key, typename Order::iterator, Hash> _index;

public:
    /** the value, now the most recently used; null when there is none */
    Value *find(const Key &key)
    {
        auto found = _index.find(key);
        if (found == _index.end()) return nullptr;
        _order.splice(_order.begin(), _order, found->second);
        return &found->second->second;
    }

    /** the value, the most recently used, made from nothing when there was none */
    Value &touch(const Key &key)
    {
        if (Value *found = find(key)) return *found;
        _order.emplace_front(key, Value());
        _index.emplace(key, _order.begin());
        return _order.front().second;
    }

    size_t size() const { return _order.size(); }

    /** the one used longest ago; only when not empty */
    const Value &oldest() const { return _order.back().second; }

    /** lets the one used longest ago go; only when not empty */
    void dropOldest()
    {
        _index.erase(_order.back().first);
        _order.pop_back();
    }
};

}
