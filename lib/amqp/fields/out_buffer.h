#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace AMQP {

// Output interface into which every frame writes itself. Each typed add
// encodes its value big-endian and calls append once.
class OutBuffer
{
public:
    virtual void append(const void *data, size_t size) = 0;
    virtual ~OutBuffer() = default;

    void add(const char *data, size_t size) { append(data, size); }
    void add(const std::string &str) { append(str.data(), str.size()); }
    void add(uint8_t value) { append(&value, sizeof value); }
    void add(int8_t value) { append(&value, sizeof value); }
    void add(uint16_t value);
    void add(int16_t value) { add(static_cast<uint16_t>(value)); }
    void add(uint32_t value);
    void add(int32_t value) { add(static_cast<uint32_t>(value)); }
    void add(uint64_t value);
    void add(int64_t value) { add(static_cast<uint64_t>(value)); }
    void add(float value);
    void add(double value);
};

}
