#pragma once
#include "dns/ip.h"

namespace Zorvane::Dns {

/** an IP address of the resolver front end */
class IpAddress : public DNS::Ip
{
public:
    using DNS::Ip::Ip;
    IpAddress(const DNS::Ip &ip) : DNS::Ip(ip) {}
    virtual ~IpAddress() = default;
};

}
