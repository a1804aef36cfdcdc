/*
 * Holds a byte stream in a list of blocks: bytes before _front in the first block are consumed,
 * _size counts the bytes held after it, and _current is the block the next write fills, or end()
 * when a new block must be grown. Writes fill the room of _current and the blocks behind it before
 * growing; shrink consumes from the front, keeping large emptied blocks for reuse, and release
 * takes back bytes from the end. buffer joins blocks when a view must be contiguous. cleanempty
 * drops empty blocks at the end once the room behind _current passes _trailingLimit.
 */
#include "network/buffer.h"

#include <algorithm>
#include <cstring>

#include <unistd.h>

namespace Zorvane::Network {

namespace {

/** the areas a single read asks the kernel to fill at most */
constexpr size_t readAreas = 64;

}

void Buffer::adapt(size_t size)
{
    // The block size only rises, to half the largest write that needed a block of its own: a 1 MB
    // append with 64 KB blocks makes later blocks 512 KB.
    if (_adaptive) _blockSize = std::max(_blockSize, size / 2);
}

Buffer::Blocks::iterator Buffer::grow(size_t capacity)
{
    _blocks.emplace_back(capacity);
    return std::prev(_blocks.end());
}

std::pair<Buffer::Blocks::iterator, size_t> Buffer::locate(size_t offset)
{
    for (auto it = _blocks.begin(); it != _blocks.end(); ++it) {
        // Offsets count from the first held byte, so the first block's consumed front is skipped;
        // an offset at or past the held bytes gives end().
        size_t start = it == _blocks.begin() ? _front : 0;
        size_t count = it->length - start;
        if (offset < count) return {it, start + offset};
        offset -= count;
    }
    return {_blocks.end(), 0};
}

size_t Buffer::append(const char *data, size_t size)
{
    _size += size;
    size_t rest = size;

    // free capacity of the current block and the emptied blocks behind it first
    for (; _current != _blocks.end() && rest > 0; ++_current) {
        size_t part = std::min(rest, _current->room());
        memcpy(_current->data.get() + _current->length, data, part);
        _current->length += part;
        data += part;
        rest -= part;
        // A block with room left took all the rest, so _current stays on it; a block filled
        // exactly moves _current on to the next.
        if (_current->room() > 0) return size;
    }
    if (rest == 0) return size;

    // A block size of 0 sends every spill to a block of its own.
    if (rest <= _blockSize && _blockSize > 0) {
        _current = grow(_blockSize);
        memcpy(_current->data.get(), data, rest);
        _current->length = rest;
        return size;
    }

    // a large append gets a block of its own, and the next append opens a new one
    auto block = grow(rest);
    memcpy(block->data.get(), data, rest);
    block->length = rest;
    adapt(rest);
    _current = _blocks.end();
    return size;
}

size_t Buffer::append(const iovec *iov, size_t count, size_t skip)
{
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) total += iov[i].iov_len;
    // Skipping everything or more appends nothing and leaves _size alone.
    if (total <= skip) return 0;
    size_t rest = total - skip;
    _size += rest;

    // walks the vectors from the first byte not skipped
    size_t index = 0, offset = skip;
    while (index < count && offset >= iov[index].iov_len) offset -= iov[index++].iov_len;
    auto copy = [&](char *dest, size_t size) {
        while (size > 0) {
            size_t part = std::min(size, iov[index].iov_len - offset);
            memcpy(dest, static_cast<const char *>(iov[index].iov_base) + offset, part);
            dest += part;
            size -= part;
            offset += part;
            if (offset == iov[index].iov_len) {
                ++index;
                offset = 0;
            }
        }
    };

    for (; _current != _blocks.end() && rest > 0; ++_current) {
        size_t part = std::min(rest, _current->room());
        copy(_current->data.get() + _current->length, part);
        _current->length += part;
        rest -= part;
        if (_current->room() > 0) return total - skip;
    }
    if (rest == 0) return total - skip;

    // Unlike the pointer append, the spill goes into one block of at least the block size, and
    // _current stays on it while it has room.
    size_t capacity = std::max(_blockSize, rest);
    if (rest > _blockSize) adapt(rest);
    _current = grow(capacity);
    copy(_current->data.get(), rest);
    _current->length = rest;
    if (_current->room() == 0) _current = _blocks.end();
    return total - skip;
}

char *Buffer::reserve(size_t size)
{
    // Gives one zeroed contiguous area counted in _size; blocks from _current on with too little
    // room are passed over and keep that room unused.
    for (auto it = _current; it != _blocks.end(); ++it) {
        if (it->room() < size) continue;
        _current = it;
        char *area = it->data.get() + it->length;
        memset(area, 0, size);
        it->length += size;
        _size += size;
        return area;
    }
    _size += size;
    if (size < _blockSize) {
        _current = grow(_blockSize);
        _current->length = size;
        memset(_current->data.get(), 0, size);
        return _current->data.get();
    }
    auto block = grow(size);
    block->length = size;
    memset(block->data.get(), 0, size);
    adapt(size);
    _current = _blocks.end();
    return block->data.get();
}

size_t Buffer::reserve(iovec *iov, size_t count, size_t size)
{
    // Returns the number of areas filled; each area is zeroed and already counted in _size.
    if (count == 0 || size == 0) return 0;
    size_t areas = 0, rest = size;

    // the last area is kept for a new block when the free capacity does not suffice
    for (auto it = _current; it != _blocks.end() && rest > 0; ++it) {
        size_t part = std::min(rest, it->room());
        if (part == 0) continue;
        // With one area left, a block that cannot take all the rest is passed over so that the
        // last area comes from reserve(rest) in one piece.
        if (areas == count - 1 && part < rest) break;
        iov[areas].iov_base = it->data.get() + it->length;
        iov[areas].iov_len = part;
        memset(iov[areas].iov_base, 0, part);
        it->length += part;
        rest -= part;
        _size += part;
        _current = it;
        ++areas;
    }
    if (rest == 0) return areas;

    // reserve adds rest to _size itself, so it is not added here.
    iov[areas].iov_base = reserve(rest);
    iov[areas].iov_len = rest;
    return areas + 1;
}

void Buffer::release(size_t size)
{
    // Taking back all the bytes or more goes through shrink, which empties every block and resets
    // _front.
    if (size >= _size) return shrink(size);
    _size -= size;
    auto it = _blocks.end();
    while (size > 0 && it != _blocks.begin()) {
        --it;
        // the first block never gives up its consumed front
        size_t available = it == _blocks.begin() ? it->length - _front : it->length;
        size_t part = std::min(size, available);
        it->length -= part;
        size -= part;
        // _current moves back to the earliest block that lost bytes, so the next write refills it
        // first.
        if (part > 0) _current = it;
    }
    cleanempty();
}

ssize_t Buffer::readfrom(int fd, size_t size)
{
    iovec iov[readAreas];
    size_t areas = reserve(iov, readAreas, size);
    ssize_t result = readv(fd, iov, static_cast<int>(areas));
    // Room the read did not fill is given back: asking 4096 and reading 1000 releases 3096; on end
    // of file or error all 4096 go back.
    release(result > 0 ? size - static_cast<size_t>(result) : size);
    return result;
}

void Buffer::shrink(size_t size)
{
    if (size == 0) return;
    if (size >= _size) {
        _front = 0;
        _size = 0;
        for (auto &block : _blocks) block.length = 0;
        _current = _blocks.begin();
        return cleanempty();
    }
    _size -= size;
    // Consuming strictly less than the first block's bytes only moves _front; reaching its end
    // exactly takes the block loop below.
    if (_front + size < _blocks.front().length) {
        _front += size;
        return cleanempty();
    }

    // whole blocks are consumed: the large ones are emptied and kept for reuse
    size_t skip = _front + size;
    Blocks kept;
    while (skip >= _blocks.front().length) {
        skip -= _blocks.front().length;
        bool current = _current == _blocks.begin();
        // Blocks smaller than the block size are freed, and _current moves to the block after one
        // that is freed.
        if (_blocks.front().capacity < _blockSize) {
            if (current) _current = std::next(_current);
            _blocks.pop_front();
            continue;
        }
        _blocks.front().length = 0;
        kept.splice(kept.end(), _blocks, _blocks.begin());
        if (current) _current = _blocks.end();
    }
    _front = skip;
    if (!kept.empty()) {
        // with no current block the kept ones would never be filled again
        auto first = kept.begin();
        _blocks.splice(_blocks.end(), kept);
        if (_current == _blocks.end()) _current = first;
    }
    cleanempty();
}

size_t Buffer::copyto(char *dest, size_t offset, size_t size) const
{
    if (offset >= _size) return 0;
    // A size of 0, or one past the held bytes, means everything from offset on.
    if (size == 0 || size > _size - offset) size = _size - offset;
    size_t copied = 0;
    for (const auto &block : _blocks) {
        if (copied == size) break;
        size_t count = held(block);
        if (offset >= count) {
            offset -= count;
            continue;
        }
        size_t part = std::min(count - offset, size - copied);
        memcpy(dest + copied, begin(block) + offset, part);
        copied += part;
        offset = 0;
    }
    return copied;
}

size_t Buffer::copyto(iovec *iov, size_t count, size_t offset, size_t size) const
{
    if (offset >= _size || count == 0) return 0;
    if (size == 0 || size > _size - offset) size = _size - offset;
    size_t filled = 0;
    for (const auto &block : _blocks) {
        if (size == 0 || filled == count) break;
        size_t length = held(block);
        if (offset >= length) {
            offset -= length;
            continue;
        }
        size_t part = std::min(length - offset, size);
        // The areas point into the blocks themselves, so a later shrink, release or buffer can
        // free or replace the bytes they show.
        iov[filled].iov_base = const_cast<char *>(begin(block) + offset);
        iov[filled].iov_len = part;
        ++filled;
        size -= part;
        offset = 0;
    }
    return filled;
}

const char *Buffer::buffer(size_t offset, size_t size)
{
    // An offset equal to _size is allowed only with size 0, which then gets an empty string from
    // the locate miss below.
    if (offset > _size || size > _size - offset) return nullptr;
    auto [block, start] = locate(offset);
    if (block == _blocks.end()) return size == 0 ? "" : nullptr;
    // A view inside one block is given without a copy.
    if (block->length - start >= size) return block->data.get() + start;

    // the view spans blocks: a new block holds this block's bytes from its
    // first held one on and the whole of the following blocks it needs;
    // consumed bytes are not carried along, and the blocks taken are
    // dropped, so that a client that always leaves a partial head or frame
    // behind does not make the chain grow by everything it sent
    const bool first = block == _blocks.begin();
    const size_t from = first ? _front : 0;
    const size_t needed = start + size;
    // length counts from the block's start, as start does, while capacity counts only the bytes
    // copied: with start 5 in a non-first block of 8 and size 10, blocks of 6 and 4 follow, length
    // reaches 18 and 18 bytes are joined.
    size_t length = block->length, capacity = block->length - from;
    auto last = std::next(block);
    for (; last != _blocks.end() && length < needed; ++last) {
        length += last->length;
        capacity += last->length;
    }
    if (length < needed) return nullptr;
    std::unique_ptr<char[]> joined(new char[capacity]);
    memcpy(joined.get(), block->data.get() + from, block->length - from);
    size_t filled = block->length - from;
    bool current = _current == block;
    for (auto it = std::next(block); it != last;) {
        memcpy(joined.get() + filled, it->data.get(), it->length);
        filled += it->length;
        current = current || _current == it;
        it = _blocks.erase(it);
    }
    block->data = std::move(joined);
    block->length = filled;
    // capacity equals filled, so the joined block has no room for appends.
    block->capacity = capacity;
    if (first) _front = 0;
    // the joined block is full: the next append goes to the block behind it
    if (current) _current = std::next(block);
    // The consumed front was not copied, so the view moves back by it: with _front 3 and offset 2,
    // start is 5 and the view begins at byte 2 of the joined block.
    return block->data.get() + (start - from);
}

size_t Buffer::find(char c, size_t from) const
{
    // Positions count from the first held byte; npos when the byte is not held.
    if (from >= _size) return npos;
    size_t position = 0;
    for (const auto &block : _blocks) {
        size_t length = held(block);
        if (from < position + length) {
            size_t skip = from > position ? from - position : 0;
            const void *hit = memchr(begin(block) + skip, c, length - skip);
            if (hit) return position + (static_cast<const char *>(hit) - begin(block));
        }
        position += length;
    }
    return npos;
}

size_t Buffer::find(const char *bytes, size_t from, size_t size) const
{
    if (from > _size) return npos;
    if (size == 0) return from;
    for (size_t position = find(bytes[0], from); position != npos; position = find(bytes[0], position + 1)) {
        // With fewer than size bytes from this candidate on, no later candidate can match either.
        if (_size - position < size) return npos;
        // matched byte by byte, across block borders
        auto [block, offset] = const_cast<Buffer *>(this)->locate(position);
        size_t matched = 0;
        while (matched < size) {
            if (offset >= block->length) {
                ++block;
                offset = 0;
                continue;
            }
            if (block->data[offset] != bytes[matched]) break;
            ++matched;
            ++offset;
        }
        if (matched == size) return position;
    }
    return npos;
}

void Buffer::swap(Buffer &other)
{
    // list::swap keeps iterators valid, but end() iterators follow their list
    bool hereEnd = _current == _blocks.end(), thereEnd = other._current == other._blocks.end();
    _blocks.swap(other._blocks);
    std::swap(_current, other._current);
    if (thereEnd) _current = _blocks.end();
    if (hereEnd) other._current = other._blocks.end();
    std::swap(_front, other._front);
    std::swap(_size, other._size);
    std::swap(_trailingLimit, other._trailingLimit);
    std::swap(_blockSize, other._blockSize);
    std::swap(_adaptive, other._adaptive);
}

size_t Buffer::trailingempty() const
{
    // The free room is that of _current plus the whole capacity of every block after it; with no
    // current block it is 0.
    if (_current == _blocks.end()) return 0;
    size_t total = _current->room();
    for (auto it = std::next(Blocks::const_iterator(_current)); it != _blocks.end(); ++it) total += it->capacity;
    return total;
}

size_t Buffer::capacity() const
{
    size_t total = 0;
    for (const auto &block : _blocks) total += block.capacity;
    return total;
}

void Buffer::cleanempty()
{
    while (_blocks.size() > 1 && trailingempty() > _trailingLimit) {
        auto last = std::prev(_blocks.end());
        // Blocks holding bytes and the current block are never dropped, and the loop always leaves
        // at least one block.
        if (last->length > 0 || last == _current) return;
        _blocks.pop_back();
    }
}

Buffer::Iterator::Iterator(const Buffer *buffer, bool end)
    : _buffer(buffer), _block(end ? buffer->_blocks.end() : buffer->_blocks.begin()), _offset(0)
{
    // An iterator at the start begins at the first held byte, past the consumed front.
    if (!end && _block != _buffer->_blocks.end()) _offset = _buffer->_front;
    settle();
}

void Buffer::Iterator::settle()
{
    // empty blocks in the middle and at the end are stepped over
    while (_block != _buffer->_blocks.end() && _offset >= _block->length) {
        // Stepping over blocks that end at the offset lets an iterator past the last byte compare
        // equal to the end iterator.
        ++_block;
        _offset = 0;
    }
}

Buffer::Iterator &Buffer::Iterator::operator++()
{
    ++_offset;
    settle();
    return *this;
}

}
