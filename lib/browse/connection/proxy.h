#pragma once
#include <cstdint>

#include "dns/ip.h"

namespace Zorvane::Browse {

/** a proxy that connections go through: kind 0 is HTTP CONNECT, any other value SOCKS5 */
struct Proxy
{
    DNS::Ip address;
    uint16_t port = 0;
    int kind = 0;

    bool http() const { return kind == 0; }
};

}
