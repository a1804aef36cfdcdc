#pragma once
#include <memory>
#include <new>
#include <utility>

namespace AMQP {

// Holds at most one T, built inside the holder itself (no heap allocation
// of its own). Not copyable; the held object is destroyed with the holder.
template <typename T> class stack_ptr
{
public:
    stack_ptr() = default;
    ~stack_ptr() { reset(); }
    stack_ptr(const stack_ptr &) = delete;
    stack_ptr &operator=(const stack_ptr &) = delete;

    template <typename... Args> void construct(Args &&...args)
    {
        reset();
        new (&_storage) T(std::forward<Args>(args)...);
        _built = true;
    }

    void reset()
    {
        if (!_built) return;
        std::destroy_at(get());
        _built = false;
    }

    explicit operator bool() const { return _built; }
    T *operator->() const { return get(); }
    T &operator*() const { return *get(); }

private:
    T *get() const { return std::launder(reinterpret_cast<T *>(const_cast<unsigned char *>(_storage))); }

    alignas(T) unsigned char _storage[sizeof(T)];
    bool _built = false;
};

}
