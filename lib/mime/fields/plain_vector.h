#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <type_traits>

namespace Zorvane::Mime {

/**
 *  A growing array of plain items (trivially copyable) in one block that
 *  grows and shrinks by realloc: the C library moves a large block by
 *  remapping its pages rather than copying them, so a list of millions of
 *  places touches its final size once, not every doubling again and a copy
 *  to shrink it (a std::vector's growth was most of the cost of reading a
 *  field of millions of results). Owns its block.
 */
template <class T> class PlainVector
{
    static_assert(std::is_trivially_copyable_v<T>);

private:
    // the first block, so that a short list is not grown one item at a time
    static constexpr size_t firstCapacity = 16;

    T *_items = nullptr;
    size_t _size = 0;
    size_t _capacity = 0;

    void reallocate(size_t capacity)
    {
        if (capacity > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        void *moved = std::realloc(static_cast<void *>(_items), capacity * sizeof(T));
        if (moved == nullptr) throw std::bad_alloc();
        _items = static_cast<T *>(moved);
        _capacity = capacity;
    }

public:
    PlainVector() = default;
    PlainVector(const PlainVector &other) { *this = other; }
    PlainVector(PlainVector &&other) noexcept : _items(other._items), _size(other._size), _capacity(other._capacity)
    {
        other._items = nullptr;
        other._size = other._capacity = 0;
    }
    PlainVector &operator=(const PlainVector &other)
    {
        if (this == &other) return *this;
        if (other._size > _capacity) reallocate(other._size);
        if (other._size > 0) std::memcpy(static_cast<void *>(_items), other._items, other._size * sizeof(T));
        _size = other._size;
        return *this;
    }
    PlainVector &operator=(PlainVector &&other) noexcept
    {
        if (this == &other) return *this;
        std::free(static_cast<void *>(_items));
        _items = other._items;
        _size = other._size;
        _capacity = other._capacity;
        other._items = nullptr;
        other._size = other._capacity = 0;
        return *this;
    }
    ~PlainVector() { std::free(static_cast<void *>(_items)); }

    size_t size() const { return _size; }
    bool empty() const { return _size == 0; }
    const T &operator[](size_t index) const { return _items[index]; }
    const T &at(size_t index) const
    {
        if (index >= _size) throw std::out_of_range("PlainVector::at");
        return _items[index];
    }
    const T *begin() const { return _items; }
    const T *end() const { return _items + _size; }
    T *begin() { return _items; }
    T *end() { return _items + _size; }

    void push_back(const T &item)
    {
        if (_size == _capacity) reallocate(_capacity < firstCapacity ? firstCapacity : _capacity * 2);
        _items[_size++] = item;
    }
    void append(const T *items, size_t count)
    {
        if (count > _capacity - _size) {
            if (count > SIZE_MAX / 2 - _size) throw std::bad_alloc();
            reallocate(std::max({firstCapacity, _capacity * 2, _size + count}));
        }
        if (count > 0) std::memcpy(static_cast<void *>(_items + _size), items, count * sizeof(T));
        _size += count;
    }
    // drops the items from the count on (a count beyond the size changes nothing)
    void truncate(size_t count)
    {
        if (count < _size) _size = count;
    }
    // gives back the room beyond the items
    void shrink_to_fit()
    {
        if (_size == _capacity) return;
        if (_size > 0) {
            reallocate(_size);
            return;
        }
        std::free(static_cast<void *>(_items));
        _items = nullptr;
        _capacity = 0;
    }
};

}
