#pragma once
#include <cstdint>

#include "resolver/jobs/exception.h"

namespace Zorvane::Dns {

class IpAddress;
class IpAddresses;
class Hostname;
class NsRecords;
class MxRecords;
class MxIpAddresses;
class TxtRecords;
class ARecords;
class AaaaRecords;
class CnameRecords;
class TlsaRecords;
class DkimRecords;
class SpfRecords;
class DmarcRecords;
class CaaRecords;
class SpfStatus;

/**
 *  What the typed lookups of the resolver report: one onResolved per record
 *  kind, or an error through the onError forms of the lookup's key (name;
 *  domain and selector; address; name, port and protocol). The error forms
 *  fall through: each exception form calls the (key, Exception) form, which
 *  calls the (key, kind, message) form, so a user overrides one level and
 *  gets every error there. Owned by the user, who keeps it alive until every
 *  lookup it was given has reported.
 */
class Handler
{
public:
    virtual void onResolved(const char *name, IpAddresses &&addresses);
    virtual void onResolved(const IpAddress &address, Hostname &&hostname);
    virtual void onResolved(const char *name, NsRecords &&records);
    virtual void onResolved(const char *name, MxRecords &&records);
    virtual void onResolved(const char *name, MxIpAddresses &&addresses);
    virtual void onResolved(const char *name, TxtRecords &&records);
    virtual void onResolved(const char *name, ARecords &&records);
    virtual void onResolved(const char *name, AaaaRecords &&records);
    virtual void onResolved(const char *name, CnameRecords &&records);
    virtual void onResolved(const char *name, uint16_t port, const char *protocol, TlsaRecords &&records);
    virtual void onResolved(const char *domain, const char *selector, DkimRecords &&records);
    virtual void onResolved(const char *name, SpfRecords &&records);
    virtual void onResolved(const char *name, DmarcRecords &&records);
    virtual void onResolved(const char *name, CaaRecords &&records);
    virtual void onResolved(SpfStatus &&status);
    virtual void onResolved(const char *first, const char *second);

    virtual void onError(const char *name, Error kind, const char *message);
    virtual void onError(const char *name, const Exception &exception);
    virtual void onError(const char *name, const GaiException &exception);
    virtual void onError(const char *name, const RcodeException &exception);
    virtual void onError(const char *name, const TimeoutException &exception);

    virtual void onError(const char *domain, const char *selector, Error kind, const char *message);
    virtual void onError(const char *domain, const char *selector, const Exception &exception);
    virtual void onError(const char *domain, const char *selector, const GaiException &exception);
    virtual void onError(const char *domain, const char *selector, const RcodeException &exception);
    virtual void onError(const char *domain, const char *selector, const TimeoutException &exception);

    virtual void onError(const IpAddress &address, Error kind, const char *message);
    virtual void onError(const IpAddress &address, const Exception &exception);
    virtual void onError(const IpAddress &address, const GaiException &exception);
    virtual void onError(const IpAddress &address, const RcodeException &exception);
    virtual void onError(const IpAddress &address, const TimeoutException &exception);

    virtual void onError(const char *name, uint16_t port, const char *protocol, Error kind, const char *message);
    virtual void onError(const char *name, uint16_t port, const char *protocol, const Exception &exception);
    virtual void onError(const char *name, uint16_t port, const char *protocol, const GaiException &exception);
    virtual void onError(const char *name, uint16_t port, const char *protocol, const RcodeException &exception);
    virtual void onError(const char *name, uint16_t port, const char *protocol, const TimeoutException &exception);
};

}
