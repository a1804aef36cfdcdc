#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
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

protected:
    // Copies a piece into room already made. The typed adds hand over 1, 2,
    // 4 or 8 octets, some twenty times a frame: those are copied with a
    // width fixed at compile time, a move each, not a call.
    static void copy(char *to, const void *from, size_t size)
    {
        switch (size) {
        case 1: std::memcpy(to, from, 1); break;
        case 2: std::memcpy(to, from, 2); break;
        case 4: std::memcpy(to, from, 4); break;
        case 8: std::memcpy(to, from, 8); break;
        default: std::memcpy(to, from, size);
        }
    }
};

}
