#pragma once
#include <string>

#include "resolver/ranges/ip_address.h"

namespace Zorvane::Dns {

class Context;

/**
 *  The outcome of one SPF check: the result (one of the seven texts of
 *  spf/result.h, compared by identity), the HELO name and the sender it
 *  was made for, and a reason text (always empty). The constructors that
 *  take a Context run the check to its end on a private loop of the
 *  calling thread, asking only that context's IPv4 nameservers (neither
 *  "/etc/resolv.conf" nor "/etc/hosts"), within an overall time bound.
 */
class SpfStatus
{
private:
    // a status made for an asynchronous check gets its result when the check ends
    friend class SpfJob;

    const char *_result;
    std::string _helo;
    std::string _sender;
    std::string _reason;

    void run(const Context &dns, const IpAddress &address, double seconds);

public:
    /** the overall bound of a check, in seconds */
    static constexpr double defaultSeconds = 20.0;

    /** result none; null texts count as empty */
    SpfStatus(const char *helo, const char *sender);
    /** the receiver is the receiving host's name; null texts count as empty */
    SpfStatus(const Context &dns, const char *receiver, const IpAddress &address, const char *helo, const char *sender,
              double seconds = defaultSeconds);
    SpfStatus(const Context &dns, const char *receiver, const IpAddress &address, std::string &&helo,
              std::string &&sender, double seconds = defaultSeconds);
    SpfStatus(SpfStatus &&) noexcept = default;
    SpfStatus &operator=(SpfStatus &&) noexcept = default;
    virtual ~SpfStatus() = default;

    const char *result() const { return _result; }
    const std::string &helo() const { return _helo; }
    const std::string &sender() const { return _sender; }
    const std::string &reason() const { return _reason; }
};

}
