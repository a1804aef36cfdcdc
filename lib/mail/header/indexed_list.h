#pragma once
#include <cstddef>
#include <iterator>
#include <stdexcept>

namespace Zorvane::Mime {

/**
 *  An iterator over a list whose items are made on demand: it gives
 *  (*list)[index] as a value, and may pass over the list again. Valid while
 *  the list is.
 */
template <typename List, typename Item> class IndexedIterator
{
private:
    const List *_list = nullptr;
    size_t _index = 0;

public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Item;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Item;

    IndexedIterator() = default;
    IndexedIterator(const List *list, size_t index) : _list(list), _index(index) {}
    Item operator*() const { return (*_list)[_index]; }
    IndexedIterator &operator++()
    {
        ++_index;
        return *this;
    }
    IndexedIterator operator++(int)
    {
        IndexedIterator before = *this;
        ++_index;
        return before;
    }
    bool operator==(const IndexedIterator &other) const { return _index == other._index; }
};

/**
 *  What a list whose items are made on demand offers besides its size()
 *  and operator[] (an index below the size), which List gives.
 */
template <typename List, typename Item> class IndexedList
{
private:
    const List &list() const { return static_cast<const List &>(*this); }

public:
    using Iterator = IndexedIterator<List, Item>;

    bool empty() const { return list().size() == 0; }
    // throws std::out_of_range past the last
    Item at(size_t index) const
    {
        if (index >= list().size()) throw std::out_of_range("index past the last item");
        return list()[index];
    }
    Item front() const { return list()[0]; }
    Item back() const { return list()[list().size() - 1]; }
    Iterator begin() const { return Iterator(&list(), 0); }
    Iterator end() const { return Iterator(&list(), list().size()); }
};

}
