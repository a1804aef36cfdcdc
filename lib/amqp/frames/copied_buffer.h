#pragma once
#include "amqp/fields/out_buffer.h"

namespace AMQP {

class Frame;

// One encoded frame (end octet included) in one heap block of exactly its
// total size, for frames that have to wait. Owns the block; movable only.
class CopiedBuffer : public OutBuffer
{
public:
    // Throws std::bad_alloc when the block cannot be allocated.
    explicit CopiedBuffer(const Frame &frame);
    CopiedBuffer(CopiedBuffer &&other) noexcept;
    CopiedBuffer(const CopiedBuffer &) = delete;
    CopiedBuffer &operator=(const CopiedBuffer &) = delete;
    CopiedBuffer &operator=(CopiedBuffer &&) = delete;
    ~CopiedBuffer() override;

    void append(const void *data, size_t size) override;

    const char *data() const { return _buffer; }
    size_t size() const { return _size; }
    bool synchronous() const { return _synchronous; }

private:
    size_t _capacity;
    char *_buffer;
    size_t _size = 0;
    bool _synchronous;
};

}
