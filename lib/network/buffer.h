#pragma once
#include <cstddef>
#include <list>
#include <memory>

#include <sys/uio.h>

#include "event/watchable.h"

namespace Zorvane::Network {

/**
 *  The bytes a socket received and not yet consumed, or wrote and the kernel
 *  has not yet taken: a chain of blocks, so that appending never moves bytes
 *  already held, the front is consumed without copying and readv/writev go
 *  straight between the blocks and the kernel. Lives inside its owner (a
 *  socket watcher); Watchable, so that a Monitor can tell when it is gone.
 */
class Buffer : public Event::Watchable
{
public:
    static constexpr size_t npos = static_cast<size_t>(-1);

private:
    /** one block: length is the part in use, capacity the part allocated */
    struct Block
    {
        std::unique_ptr<char[]> data;
        size_t length = 0;
        size_t capacity = 0;

        explicit Block(size_t capacity) : data(capacity ? new char[capacity] : nullptr), capacity(capacity) {}
        size_t room() const { return capacity - length; }
    };

    using Blocks = std::list<Block>;

    /** the blocks that hold bytes come first, blocks after the current one are empty */
    Blocks _blocks;

    /** consumed bytes at the start of the first block */
    size_t _front = 0;

    /** bytes held */
    size_t _size = 0;

    /** empty capacity at the end beyond this is freed */
    size_t _trailingLimit = 4096;

    /** capacity of a new block for small appends */
    size_t _blockSize = 1024;

    /** a large append raises the block size to half its size */
    bool _adaptive = true;

    /** the block the next append fills first; end() when there is none */
    Blocks::iterator _current;

    /** raise the block size after a large block of the given size */
    void adapt(size_t size);

    /** a new block at the end of the list */
    Blocks::iterator grow(size_t capacity);

    /** the block holding the offset and the offset within it; end() when past the end */
    std::pair<Blocks::iterator, size_t> locate(size_t offset);

    /** the bytes of a block that count as held (the first block starts at the front offset) */
    const char *begin(const Block &block) const { return block.data.get() + (&block == &_blocks.front() ? _front : 0); }
    size_t held(const Block &block) const { return block.length - (&block == &_blocks.front() ? _front : 0); }

public:
    /**
     *  A position in the bytes of a Buffer that steps across block borders;
     *  valid while the buffer is not changed.
     */
    class Iterator
    {
    private:
        const Buffer *_buffer;
        Blocks::const_iterator _block;
        size_t _offset;

        void settle();

    public:
        Iterator(const Buffer *buffer, bool end);
        virtual ~Iterator() = default;

        char operator*() const { return _block->data[_offset]; }
        Iterator &operator++();
        bool operator==(const Iterator &other) const { return _block == other._block && _offset == other._offset; }
        bool operator!=(const Iterator &other) const { return !(*this == other); }
    };

    Buffer() : _current(_blocks.end()) {}
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    ~Buffer() override = default;

    /** bytes held */
    size_t size() const { return _size; }
    bool empty() const { return _size == 0; }

    Iterator begin() const { return Iterator(this, false); }
    Iterator end() const { return Iterator(this, true); }

    /** appends the bytes; returns size */
    size_t append(const char *data, size_t size);

    /** appends the bytes of the vectors but the first skip; returns the number appended */
    size_t append(const iovec *iov, size_t count, size_t skip);

    /** size zero-filled contiguous bytes at the end, counted at once; release() gives back what was not filled */
    char *reserve(size_t size);

    /** up to count areas of size bytes in all at the end, counted at once; returns the number of areas */
    size_t reserve(iovec *iov, size_t count, size_t size);

    /** removes the last size bytes */
    void release(size_t size);

    /** reads up to size bytes from the descriptor; returns what readv returned */
    ssize_t readfrom(int fd, size_t size);

    /** removes size bytes from the front; size at or above the size empties the buffer */
    void shrink(size_t size);

    /** copies from offset on (size 0, or past the end: up to the end); returns the number copied */
    size_t copyto(char *dest, size_t offset, size_t size) const;

    /** up to count vectors over the bytes from offset on (at most size, 0: all); returns the number filled */
    size_t copyto(iovec *iov, size_t count, size_t offset, size_t size) const;

    /** size contiguous bytes from offset, joining blocks when needed; null when fewer are held */
    const char *buffer(size_t offset, size_t size);

    /** position of the first c at or after from; npos when absent */
    size_t find(char c, size_t from) const;

    /** position of the first occurrence of the bytes at or after from; npos when absent */
    size_t find(const char *bytes, size_t from, size_t size) const;

    void swap(Buffer &other);

    /** free capacity of the current block, 0 when there is none: what the next append fills without a break */
    size_t currentroom() const { return _current == _blocks.end() ? 0 : _current->room(); }

    /** free capacity of the current block plus every block after it */
    size_t trailingempty() const;

    /** frees empty blocks at the end while more than the limit of empty capacity is held */
    void cleanempty();

    /** the capacity of a new block for small appends */
    size_t blockSize() const { return _blockSize; }

    /** the number of blocks in the chain, filled or kept for reuse */
    size_t blocks() const { return _blocks.size(); }

    /** the bytes allocated by the blocks of the chain */
    size_t capacity() const;
};

}
