#pragma once
#include <memory>
#include <vector>

#include "filter/result.h"

namespace Zorvane::Filter {

/**
 *  Sink that keeps the bytes in memory blocks: persistent bytes are referred
 *  to, not copied, and copied bytes share owned buffers. The bytes are read
 *  back as one block with data(), which joins the blocks once.
 */
class Memory : public Result
{
public:
    /**
     *  One block: owned when its capacity is not 0, else borrowed from the
     *  data's owner, who promised (persistent) that it outlives the chain.
     */
    class Buffer
    {
    private:
        size_t _capacity;
        char *_data;
        size_t _used;

    public:
        // an owned buffer of the given capacity holding a copy of the bytes
        Buffer(size_t capacity, const char *data, size_t size);
        // a borrowed buffer over the bytes
        Buffer(const char *data, size_t size);
        Buffer(const Buffer &) = delete;
        Buffer &operator=(const Buffer &) = delete;
        virtual ~Buffer();

        bool owned() const { return _capacity != 0; }
        size_t capacity() const { return _capacity; }
        size_t used() const { return _used; }
        const char *data() const { return _data; }
        size_t room() const { return _capacity - _used; }

        // copies bytes into the free room (owned buffers; size <= room())
        void copy(const char *data, size_t size);
        // grows a borrowed buffer over bytes that follow it directly
        void extend(size_t size) { _used += size; }
        // whether a borrowed buffer's bytes end exactly at data
        bool endsAt(const char *data) const { return _data + _used == data; }
    };

private:
    // small copies share owned buffers of at least this size, with spare room
    static constexpr size_t minimumCapacity = 512;
    static constexpr size_t spareRoom = 128;
    // persistent blocks up to this size are copied into free room instead
    static constexpr size_t borrowThreshold = 128;

    std::vector<std::unique_ptr<Buffer>> _buffers;
    size_t _size = 0;

    void add(const char *data, size_t size, bool persistent);

public:
    Memory() = default;

    using Result::append;
    size_t append(const char *data, size_t size, bool persistent) override;

    // the total number of bytes taken
    size_t size() const { return _size; }

    // the bytes as one block (null when nothing was taken); the blocks are
    // joined into one owned buffer on the first call after several appends
    const char *data();

    // the blocks as they are now held
    const std::vector<std::unique_ptr<Buffer>> &buffers() const { return _buffers; }
};

}
