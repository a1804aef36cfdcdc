#pragma once
#include <cstddef>
#include <iterator>
#include <memory>

namespace Zorvane::Mime {

/**
 *  The items of a list that keeps only where each item starts in its text:
 *  each is read again, as its own value, when asked for, so a list of
 *  millions costs a place each rather than a node each. Valid while the list
 *  lives; an item made from it may be kept beyond the list.
 */
template <typename Owner, typename Item, std::shared_ptr<Item> (Owner::*make)(size_t) const> class ItemView
{
private:
    const Owner *_owner;
    size_t _size;

public:
    class iterator
    {
    private:
        const Owner *_owner = nullptr;
        size_t _index = 0;

    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = std::shared_ptr<Item>;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = value_type;

        iterator() = default;
        iterator(const Owner *owner, size_t index) : _owner(owner), _index(index) {}
        value_type operator*() const { return (_owner->*make)(_index); }
        iterator &operator++()
        {
            ++_index;
            return *this;
        }
        bool operator==(const iterator &other) const { return _index == other._index; }
        bool operator!=(const iterator &other) const { return _index != other._index; }
    };

    ItemView(const Owner *owner, size_t size) : _owner(owner), _size(size) {}
    size_t size() const { return _size; }
    bool empty() const { return _size == 0; }
    std::shared_ptr<Item> operator[](size_t index) const { return (_owner->*make)(index); }
    std::shared_ptr<Item> front() const { return (_owner->*make)(0); }
    iterator begin() const { return iterator(_owner, 0); }
    iterator end() const { return iterator(_owner, _size); }
};

}
