#pragma once
#include <cstddef>
#include <cstdint>

namespace Zorvane::OpenSSL {

/** the digest of a buffer by OpenSSL's algorithm name ("sha1", "sha256", ...) */
class Digest
{
private:
    unsigned char *_data = nullptr;
    uint32_t _size = 0;

public:
    /**
     *  Throws Exception "unknown digest", or with OpenSSL's text when a step
     *  fails, and std::runtime_error "memory allocation failed" when the
     *  digest context or the buffer cannot be made.
     */
    Digest(const char *data, size_t size, const char *algorithm);
    Digest(const Digest &) = delete;
    Digest &operator=(const Digest &) = delete;
    virtual ~Digest();

    const unsigned char *data() const { return _data; }
    uint32_t size() const { return _size; }
};

}
