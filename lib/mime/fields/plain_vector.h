#pragma once
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <type_traits>

#include <sys/mman.h>

#include "toolbox/huge_pages.h"

namespace Zorvane::Mime {

/**
 *  A growing array of plain items (trivially copyable) in one block that
 *  grows and shrinks without a copy once it is large: a block of a megabyte
 *  or more is mapped by the array itself and moved by remapping its pages,
 *  so a list of millions of places touches its final size once, not every
 *  doubling again and a copy to shrink it (a std::vector's growth was most
 *  of the cost of reading a field of millions of results). The C library's
 *  realloc remaps only the blocks it mapped, and it maps none under a
 *  threshold that rises to 32 MB once such a block was freed: then each
 *  doubling was a copy into new pages. A mapped block asks for huge pages,
 *  for the whole block, so that it stays one mapping to remap.
 *  Small blocks grow by realloc. Owns its block.
 */
template <class T> class PlainVector
{
    static_assert(std::is_trivially_copyable_v<T>);
    static_assert(sizeof(T) <= 4096);

private:
    // the first block, so that a short list is not grown one item at a time
    static constexpr size_t firstCapacity = 16;

    // the blocks the array maps itself, and the unit they come in
    static constexpr size_t mappedBytes = size_t(1) << 20;
    static constexpr size_t pageBytes = 4096;

    T *_items = nullptr;
    size_t _size = 0;
    size_t _capacity = 0;
    // the block is a mapping of the array's own, not the C library's
    bool _mapped = false;

    static size_t pages(size_t bytes) { return (bytes + pageBytes - 1) & ~(pageBytes - 1); }

    void reallocate(size_t capacity)
    {
        if (capacity > (SIZE_MAX - pageBytes) / sizeof(T)) throw std::bad_alloc();
        if (_mapped || capacity * sizeof(T) >= mappedBytes) return remap(capacity);
        void *moved = std::realloc(static_cast<void *>(_items), capacity * sizeof(T));
        if (moved == nullptr) throw std::bad_alloc();
        _items = static_cast<T *>(moved);
        _capacity = capacity;
    }

    // into a mapping: made and the items copied once, then moved by the kernel
    void remap(size_t capacity)
    {
        const size_t bytes = pages(capacity * sizeof(T));
        void *block = _mapped ? moved(bytes) : mapped(bytes);
        if (!_mapped) {
            if (_size > 0) std::memcpy(block, static_cast<const void *>(_items), _size * sizeof(T));
            std::free(static_cast<void *>(_items));
            _mapped = true;
        }
        _items = static_cast<T *>(block);
        _capacity = bytes / sizeof(T);
    }

    // a new mapping of the array's own, advised whole: advice on a part of
    // it would split it, and a mapping in pieces cannot be remapped
    static void *mapped(size_t bytes)
    {
        void *block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) throw std::bad_alloc();
        Toolbox::preferHugePagesWhole(block, bytes);
        return block;
    }

    // the block moved by the kernel; when it refuses for any reason but
    // want of memory (a block another hand split), copied into a new one
    void *moved(size_t bytes)
    {
        const size_t old = pages(_capacity * sizeof(T));
        void *block = mremap(static_cast<void *>(_items), old, bytes, MREMAP_MAYMOVE);
        if (block != MAP_FAILED) {
            // the pages it gained are written once, in order
            Toolbox::preferHugePagesWhole(block, bytes);
            return block;
        }
        if (errno == ENOMEM) throw std::bad_alloc();
        block = mapped(bytes);
        std::memcpy(block, static_cast<const void *>(_items), std::min(_size * sizeof(T), bytes));
        munmap(static_cast<void *>(_items), old);
        return block;
    }

    void release()
    {
        if (_mapped) munmap(static_cast<void *>(_items), pages(_capacity * sizeof(T)));
        else std::free(static_cast<void *>(_items));
        _items = nullptr;
        _size = _capacity = 0;
        _mapped = false;
    }

public:
    PlainVector() = default;
    PlainVector(const PlainVector &other) { *this = other; }
    PlainVector(PlainVector &&other) noexcept
        : _items(other._items), _size(other._size), _capacity(other._capacity), _mapped(other._mapped)
    {
        other._items = nullptr;
        other._size = other._capacity = 0;
        other._mapped = false;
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
        release();
        _items = other._items;
        _size = other._size;
        _capacity = other._capacity;
        _mapped = other._mapped;
        other._items = nullptr;
        other._size = other._capacity = 0;
        other._mapped = false;
        return *this;
    }
    ~PlainVector() { release(); }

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
    // room for count more items, grown as append grows the block, so that
    // the appends that fill it cannot fail: a record of several parts is
    // then written whole or not at all
    void reserve_more(size_t count)
    {
        if (count <= _capacity - _size) return;
        if (count > SIZE_MAX / 2 - _size) throw std::bad_alloc();
        reallocate(std::max({firstCapacity, _capacity * 2, _size + count}));
    }
    void append(const T *items, size_t count)
    {
        reserve_more(count);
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
        release();
    }
};

}
