#pragma once
#include <cstddef>
#include <new>
#include <vector>

namespace DNS {

/**
 *  An allocator that keeps the blocks of single objects it is given back,
 *  per thread, for the next ones of the same type: lookups come and go by
 *  the thousand, and the heap's own caches hold only a few blocks of a size.
 *  Arrays and the blocks beyond the cache's limit go to the heap as usual.
 */
template <class T> class Recycling
{
private:
    static constexpr size_t limit = 4096;

    /** set once the thread's cache is gone: what is freed later (static destructors) goes to the heap */
    static inline thread_local bool gone = false;

    /** the blocks kept; given back to the heap when the thread ends */
    struct Cache
    {
        std::vector<void *> blocks;
        ~Cache()
        {
            for (void *block : blocks) ::operator delete(block);
            gone = true;
        }
    };

    static Cache &cache()
    {
        thread_local Cache cache;
        return cache;
    }

public:
    using value_type = T;

    Recycling() = default;
    template <class U> Recycling(const Recycling<U> &) noexcept {}

    T *allocate(size_t n)
    {
        if (n != 1 || gone || cache().blocks.empty()) return static_cast<T *>(::operator new(n * sizeof(T)));
        auto &blocks = cache().blocks;
        void *block = blocks.back();
        blocks.pop_back();
        return static_cast<T *>(block);
    }

    void deallocate(T *pointer, size_t n) noexcept
    {
        if (n != 1 || gone || cache().blocks.size() >= limit) return ::operator delete(pointer);
        auto &blocks = cache().blocks;
        try {
            blocks.push_back(pointer);
        } catch (const std::bad_alloc &) {
            ::operator delete(pointer);
        }
    }

    template <class U> bool operator==(const Recycling<U> &) const noexcept { return true; }
};

}
