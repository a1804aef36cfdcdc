#pragma once
#include <cstddef>
#include <sys/mman.h>

namespace Support {

// Anonymous read-only memory of any size that costs nothing while it is
// only reserved, and reads as zeros (the kernel's shared zero page) when it
// is read: the body of a message of gigabytes. data() is null when the
// reservation failed. Owns the mapping.
class UntouchedMemory
{
public:
    explicit UntouchedMemory(size_t size) : _size(size)
    {
        void *memory = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        _data = memory == MAP_FAILED ? nullptr : static_cast<const char *>(memory);
    }
    UntouchedMemory(const UntouchedMemory &) = delete;
    UntouchedMemory &operator=(const UntouchedMemory &) = delete;
    ~UntouchedMemory()
    {
        if (_data != nullptr) ::munmap(const_cast<char *>(_data), _size);
    }

    const char *data() const { return _data; }
    size_t size() const { return _size; }

private:
    const char *_data;
    size_t _size;
};

}
