/*
 * Keeps appended bytes as a list of blocks: owned buffers that copy bytes into their spare room,
 * and borrowed buffers that point at persistent bytes. append chooses the block for each call.
 * data() joins several blocks into one owned buffer, so later calls return that buffer without
 * copying until another block is added.
 */
#include "filter/memory.h"

#include <algorithm>
#include <cstring>

namespace Zorvane::Filter {

Memory::Buffer::Buffer(size_t capacity, const char *data, size_t size)
    : _capacity(capacity), _data(new char[capacity]), _used(0)
{
    copy(data, size);
}

Memory::Buffer::Buffer(const char *data, size_t size) : _capacity(0), _data(const_cast<char *>(data)), _used(size) {}

Memory::Buffer::~Buffer()
{
    // A borrowed buffer has capacity 0 and its bytes stay with their owner, so only owned buffers
    // are freed.
    if (_capacity != 0) delete[] _data;
}

void Memory::Buffer::copy(const char *data, size_t size)
{
    // A zero size skips memcpy, which lets data() make its joining buffer from a null pointer.
    if (size > 0) std::memcpy(_data + _used, data, size);
    _used += size;
}

// A copied piece gets a buffer of max(512, size + 128) bytes: 100 bytes get 512, and 1000 bytes
// get 1128.
void Memory::add(const char *data, size_t size, bool persistent)
{
    if (persistent) _buffers.push_back(std::make_unique<Buffer>(data, size));
    else _buffers.push_back(std::make_unique<Buffer>(std::max(minimumCapacity, size + spareRoom), data, size));
}

size_t Memory::append(const char *data, size_t size, bool persistent)
{
    _size += size;
    if (_buffers.empty()) {
        add(data, size, persistent);
        return size;
    }
    Buffer &last = *_buffers.back();
    if (last.owned()) {
        // With 400 of 512 bytes used, the room is 112. A 20-byte piece is copied in, but 120 bytes
        // start a new block.
        if (last.room() < size) add(data, size, persistent);
        else if (size > borrowThreshold && persistent) add(data, size, true);
        else last.copy(data, size);
    } else if (!persistent) add(data, size, false);
    else if (last.endsAt(data)) last.extend(size);
    else add(data, size, true);
    return size;
}

const char *Memory::data()
{
    if (_buffers.empty()) return nullptr;
    if (_buffers.size() > 1) {
        // at least one byte of capacity: a capacity of 0 would mean borrowed
        auto joined = std::make_unique<Buffer>(std::max<size_t>(_size, 1), nullptr, 0);
        for (const auto &buffer : _buffers) joined->copy(buffer->data(), buffer->used());
        _buffers.clear();
        _buffers.push_back(std::move(joined));
    }
    return _buffers.front()->data();
}

}
