#pragma once
#include <cstdint>
#include <vector>

#include <arpa/nameser.h>

#include "dns/handler.h"
#include "dns/message.h"
#include "dns/owners.h"
#include "resolver/jobs/context.h"
#include "resolver/jobs/exception.h"
#include "resolver/records/answer.h"
#include "resolver/records/record.h"

namespace Zorvane::Dns {

/**
 *  A list of typed records of one DNS type, in answer order, that is itself
 *  the handler of a lookup: it collects the records of an answer that
 *  belong to the question (owned by the question name or its CNAME chain),
 *  skipping every record that does not construct, and remembers a failure
 *  code or a time-out. A plain value that owns all its data: a handler may
 *  move it out of its onResolved and keep it.
 */
template <typename R, uint16_t recordType> class Resources : public DNS::Handler
{
private:
    std::vector<R> _records;
    bool _timeout = false;
    int _rcode = 0;
    /** the answer came with the AD bit: the resolver vouches for it */
    bool _authenticated = false;

    /** appends the records that belong to the question; false when the caller must walk again with the owners */
    bool gather(const DNS::Response &response, const DNS::Owners *owners)
    {
        const ns_msg *message = response.handle();
        return belonging(response, recordType, owners, [this, message](const Rdata &record) {
            try {
                _records.emplace_back(message, record);
            } catch (...) {
                // a record that cannot be read is skipped
            }
        });
    }

public:
    Resources() = default;

    /** a synchronous lookup of the list's type; throws as check() does */
    Resources(const Context &context, const char *name)
    {
        context.query(name, ns_type(recordType), this);
        check();
    }

    Resources(const Resources &) = default;
    Resources(Resources &&) noexcept = default;
    Resources &operator=(const Resources &) = default;
    Resources &operator=(Resources &&) noexcept = default;
    virtual ~Resources() = default;

    void onResolved(const DNS::Operation *operation, const DNS::Response &response) override
    {
        (void)operation;
        _authenticated = response.flag(ns_f_ad) != 0;
        const size_t start = _records.size();
        _records.reserve(start + response.records(ns_s_an));
        if (gather(response, nullptr)) return;
        _records.erase(_records.begin() + ptrdiff_t(start), _records.end());
        DNS::Owners owners(response);
        gather(response, &owners);
    }

    void onFailure(const DNS::Operation *operation, int rcode) override
    {
        (void)operation;
        _rcode = rcode;
    }

    void onTimeout(const DNS::Operation *operation) override
    {
        (void)operation;
        _timeout = true;
    }

    /** throws TimeoutException, RcodeException with the failure code, or Exception type 5 for no record */
    void check() const
    {
        if (_timeout) throw TimeoutException();
        if (_rcode > 0) throw RcodeException(_rcode);
        if (_records.empty()) throw Exception(NoRecords);
    }

    /** the answer carried the AD bit: a validating resolver vouched for it */
    bool authenticated() const { return _authenticated; }
    void authenticated(bool value) { _authenticated = value; }

    void add(R record) { _records.push_back(std::move(record)); }

    size_t size() const { return _records.size(); }
    bool empty() const { return _records.empty(); }
    const R &operator[](size_t index) const { return _records[index]; }
    typename std::vector<R>::const_iterator begin() const { return _records.begin(); }
    typename std::vector<R>::const_iterator end() const { return _records.end(); }

protected:
    std::vector<R> &records() { return _records; }
};

}
