#pragma once
#include <cstddef>
#include <iterator>

namespace Zorvane::Mime {

/**
 *  An iterator over a list whose items are made on demand: it gives
 *  (*list)[index] as a value. Valid while the list is.
 */
template <typename List, typename Item> class IndexedIterator
{
private:
    const List *_list = nullptr;
    size_t _index = 0;

public:
    using iterator_category = std::input_iterator_tag;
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

}
