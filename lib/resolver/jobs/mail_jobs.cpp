/*
 * DkimJob and DmarcJob build the question name for their record kind. Because each engine callback
 * carries only the operation, they parse that name back into the key their handler forms need.
 * KeyName splits a DKIM question around "._domainkey." into selector and domain, and policyDomain
 * strips a leading "_dmarc.". Each callback reads the key, leaves the resolver, reports once
 * through resolved or shielded, and deletes itself. DkimSyntaxError reports a refused name from an
 * idle pass.
 */
#include "resolver/jobs/mail_jobs.h"

#include <cstring>
#include <utility>

#include "resolver/jobs/handler.h"
#include "resolver/records/dkim_record.h"
#include "resolver/records/dmarc_record.h"

namespace Zorvane::Dns {

namespace {

constexpr const char keyInfix[] = "._domainkey.";
constexpr const char policyPrefix[] = "_dmarc.";

/** the domain and the selector of a key record's name */
struct KeyName
{
    std::string domain;
    std::string selector;

    explicit KeyName(const DNS::Operation *operation)
    {
        QueryName name(operation);
        const char *infix = std::strstr(name.c_str(), keyInfix);
        // With no infix, the whole name is the domain and the selector stays empty.
        if (!infix) {
            domain = name.c_str();
            return;
        }
        // Example: for "sel._domainkey.example.com", the infix starts at offset 3, so the selector
        // is "sel". The domain begins past the 12 characters of the infix, giving "example.com".
        // strstr splits at the first occurrence.
        selector.assign(name.c_str(), size_t(infix - name.c_str()));
        domain = infix + sizeof keyInfix - 1;
    }
};

/** the domain of a policy record's name */
std::string policyDomain(const DNS::Operation *operation)
{
    QueryName name(operation);
    const size_t length = sizeof policyPrefix - 1;
    // "_dmarc.example.com" gives "example.com"; a name without the prefix is returned whole.
    if (std::strncmp(name.c_str(), policyPrefix, length) == 0) return name.c_str() + length;
    return name.c_str();
}

}

std::string DkimJob::query(const char *domain, const char *selector)
{
    std::string name = selector;
    name += keyInfix;
    name += domain;
    return name;
}

void DkimJob::onResolved(const DNS::Operation *operation, const DNS::Response &response)
{
    KeyName key(operation);
    leave();
    // Both pointers point into key, which lives until the method ends, past the report and the
    // delete.
    const char *domain = key.domain.c_str(), *selector = key.selector.c_str();
    resolved(
        [&] {
            DkimRecords records;
            records.onResolved(operation, response);
            records.check();
            _handler->onResolved(domain, selector, std::move(records));
        },
        [&](const Exception &exception) { _handler->onError(domain, selector, exception); });
    delete this;
}

void DkimJob::onFailure(const DNS::Operation *operation, int rcode)
{
    KeyName key(operation);
    leave();
    shielded([&] { _handler->onError(key.domain.c_str(), key.selector.c_str(), RcodeException(rcode)); });
    delete this;
}

void DkimJob::onTimeout(const DNS::Operation *operation)
{
    KeyName key(operation);
    leave();
    shielded([&] { _handler->onError(key.domain.c_str(), key.selector.c_str(), TimeoutException()); });
    delete this;
}

std::string DmarcJob::query(const char *domain) { return std::string(policyPrefix) + domain; }

void DmarcJob::onResolved(const DNS::Operation *operation, const DNS::Response &response)
{
    const std::string domain = policyDomain(operation);
    leave();
    resolved(
        [&] {
            DmarcRecords records;
            records.onResolved(operation, response);
            records.check();
            _handler->onResolved(domain.c_str(), std::move(records));
        },
        [&](const Exception &exception) { _handler->onError(domain.c_str(), exception); });
    delete this;
}

void DmarcJob::onFailure(const DNS::Operation *operation, int rcode)
{
    const std::string domain = policyDomain(operation);
    leave();
    shielded([&] { _handler->onError(domain.c_str(), RcodeException(rcode)); });
    delete this;
}

void DmarcJob::onTimeout(const DNS::Operation *operation)
{
    const std::string domain = policyDomain(operation);
    leave();
    shielded([&] { _handler->onError(domain.c_str(), TimeoutException()); });
    delete this;
}

void DkimSyntaxError::report()
{
    _handler->onError(_domain.c_str(), _selector.c_str(), Exception(Unknown, "invalid domain name"));
}

}
