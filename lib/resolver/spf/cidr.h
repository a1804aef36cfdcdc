#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace Zorvane::Dns::Spf2::Cidr {

/** an IPv4 prefix length at a '/': "0", or 1 to 32 without a leading zero */
struct Ip4
{
    uint32_t length;
    /** characters read, the '/' included */
    size_t size;

    explicit Ip4(std::string_view text);
};

/** an IPv6 prefix length at a '/': "0", or 1 to 128 without a leading zero */
struct Ip6
{
    uint32_t length;
    size_t size;

    explicit Ip6(std::string_view text);
};

/** an IPv4 length, an IPv6 length after "//", or both ("/24//64") */
struct Dual
{
    std::optional<uint32_t> ip4;
    std::optional<uint32_t> ip6;
    size_t size = 0;

    explicit Dual(std::string_view text);
};

/** whether the leading bits of two addresses of one family are equal */
bool same(const uint8_t *first, const uint8_t *second, uint32_t bits);

}
