#pragma once
#include <string>

#include "resolver/jobs/idle_report.h"
#include "resolver/jobs/pending.h"

namespace Zorvane::Dns {

/**
 *  The lookup of a DKIM key: reports the key records (DkimRecords) or an
 *  error to the (domain, selector) forms, once, and deletes itself. The
 *  domain and the selector are read back from the question that was
 *  answered: the selector before "._domainkey.", the domain after it.
 */
class DkimJob : public Pending
{
private:
    Dns::Handler *_handler;

public:
    DkimJob(Resolver *resolver, Dns::Handler *handler) : Pending(resolver), _handler(handler) {}

    /** selector "._domainkey." domain */
    static std::string query(const char *domain, const char *selector);

    void onResolved(const DNS::Operation *operation, const DNS::Response &response) override;
    void onFailure(const DNS::Operation *operation, int rcode) override;
    void onTimeout(const DNS::Operation *operation) override;
};

/**
 *  The lookup of a domain's DMARC policy: reports the DmarcRecords or an
 *  error to the (name) forms under the domain, that is the question
 *  without its leading "_dmarc.", once, and deletes itself.
 */
class DmarcJob : public Pending
{
private:
    Dns::Handler *_handler;

public:
    DmarcJob(Resolver *resolver, Dns::Handler *handler) : Pending(resolver), _handler(handler) {}

    /** "_dmarc." domain */
    static std::string query(const char *domain);

    void onResolved(const DNS::Operation *operation, const DNS::Response &response) override;
    void onFailure(const DNS::Operation *operation, int rcode) override;
    void onTimeout(const DNS::Operation *operation) override;
};

/** "invalid domain name" (kind 7) through the (domain, selector, Exception) form */
class DkimSyntaxError : public IdleReport
{
private:
    std::string _domain;
    std::string _selector;
    Dns::Handler *_handler;

    void report() override;

public:
    DkimSyntaxError(Event::Loop *loop, const char *domain, const char *selector, Dns::Handler *handler)
        : IdleReport(loop), _domain(domain ? domain : ""), _selector(selector ? selector : ""), _handler(handler)
    {}
};

}
