#pragma once
#include <string>

#include "dns/ip.h"

namespace Zorvane::Dns::Spf2 {

/**
 *  What a check is about: the client address, the HELO name and the
 *  sender with its local part and domain, and the macro values drawn from
 *  them. An empty sender becomes "postmaster@" and the HELO name, a sender
 *  without local part "postmaster@" and its domain. A plain value.
 */
class Inputs
{
private:
    DNS::Ip _client;
    std::string _helo;
    std::string _sender;
    std::string _local;
    std::string _domain;

public:
    Inputs(const DNS::Ip &client, const std::string &helo, const std::string &sender);
    virtual ~Inputs() = default;

    const DNS::Ip &client() const { return _client; }
    const std::string &sender() const { return _sender; }
    /** the sender's domain: the domain whose record is evaluated first */
    const std::string &domain() const { return _domain; }

    /** the value of a macro letter for the evaluated domain; the p letter needs the DNS and is not here */
    std::string value(char letter, const std::string &domain) const;
};

}
