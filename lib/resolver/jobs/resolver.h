#pragma once
#include <arpa/nameser.h>

#include "dns/context.h"
#include "dns/lib_ev.h"
#include "event/loop.h"

namespace Zorvane::Dns {

class Handler;
class IpAddress;
class Pending;

/**
 *  The resolver of a service: the DNS engine on an event loop, whose
 *  watchers keep that loop running, with lookups by record kind on top.
 *  Used on the loop's thread; lives as long as its owner, and destroying it
 *  drops the lookups still in flight without a report.
 *
 *  Every lookup method returns nothing and reports later, always from the
 *  loop, once: to the handler's onResolved of its kind or to the onError
 *  forms of its key. A name the engine cannot encode (an empty inner label,
 *  a label over 63 or a name over 255 octets; any other octet is fine) is
 *  reported as "invalid domain name" (kind 7) on the loop's next idle pass.
 *  The handler must outlive every lookup it was given; a handler may
 *  destroy the resolver from any report.
 */
class Resolver : private DNS::LibEv, public DNS::Context
{
private:
    friend class Pending;
    Event::Loop *_loop;
    /** the jobs whose lookups are in flight */
    Pending *_pending = nullptr;

    void enlist(Pending *job);
    void delist(Pending *job);

    template <typename T> void records(const char *name, ns_type type, const DNS::Bits &bits, Dns::Handler *handler);

public:
    /** with defaults, reads "/etc/resolv.conf" and "/etc/hosts", which may throw */
    Resolver(Event::Loop *loop, bool defaults);
    virtual ~Resolver();

    Event::Loop *loop() const { return _loop; }

    void arecords(const char *name, const DNS::Bits &bits, Dns::Handler *handler);
    void aaaarecords(const char *name, const DNS::Bits &bits, Dns::Handler *handler);
    void cnamerecords(const char *name, const DNS::Bits &bits, Dns::Handler *handler);
    void nsrecords(const char *name, const DNS::Bits &bits, Dns::Handler *handler);
    /** reported sorted by preference */
    void mxrecords(const char *name, const DNS::Bits &bits, Dns::Handler *handler);
    void txtrecords(const char *name, const DNS::Bits &bits, Dns::Handler *handler);

    /** the most exchangers whose addresses mxips asks for, unless the caller says otherwise */
    static constexpr size_t mxLimit = 10;

    /**
     *  The addresses of the mail exchangers (MxIpAddresses): at most limit
     *  exchangers in order of preference are asked for their A and AAAA
     *  addresses; a null MX is asked nothing; a domain without MX is its own
     *  exchanger (its IPv4 addresses, preference 0). Errors arrive through
     *  the (name, Exception) form only.
     */
    void mxips(const char *name, const DNS::Bits &bits, Dns::Handler *handler, size_t limit = mxLimit);

    /** the addresses of a name (IpAddresses): version 4 asks only A, 6 only AAAA, anything else both */
    void ips(const char *name, int version, const DNS::Bits &bits, Dns::Handler *handler);

    /**
     *  When the name is a literal address, reports it (TTL 3600, whatever
     *  the version) on the loop's next idle pass and returns true; otherwise
     *  false and nothing happens.
     */
    bool iplookup(const char *name, int version, Dns::Handler *handler);

    /** the host name of an address: the hosts table, else the first PTR record of its reverse name */
    void hostname(const IpAddress &address, const DNS::Bits &bits, Dns::Handler *handler);

    /**
     *  The TLSA records of a service: the name "_" port "._" protocol "."
     *  name, type 52, asked with the AD bit so that a validating resolver
     *  tells whether it vouches for the answer (TlsaRecords::authenticated).
     *  Reported with the name, port and protocol given here.
     */
    void tlsarecords(const char *name, uint16_t port, const char *protocol, const DNS::Bits &bits,
                     Dns::Handler *handler);

    // The records of mail authentication. Records whose text does not read
    // as the family's are left out; none left is "No records of this type".

    /**
     *  The DKIM key records (DkimRecords) of a selector: the name selector
     *  "._domainkey." domain, type 16, reported through the (domain,
     *  selector) forms with the two parts of the name that was answered.
     */
    void dkimrecords(const char *domain, const char *selector, const DNS::Bits &bits, Dns::Handler *handler);

    /** the SPF records (SpfRecords) of a name, type 16: its TXT texts that begin with "v=spf1" */
    void spfrecords(const char *name, const DNS::Bits &bits, Dns::Handler *handler);

    /** the DMARC policy (DmarcRecords) of a domain: "_dmarc." domain, type 16, reported under the domain */
    void dmarcrecords(const char *domain, const DNS::Bits &bits, Dns::Handler *handler);

    /** the CAA records (CaaRecords) of a name, type 257 */
    void caarecords(const char *name, const DNS::Bits &bits, Dns::Handler *handler);

    /**
     *  Starts the SPF check of a client address, HELO name and sender on
     *  this loop: the handler's (domain, result) form gets the sender's
     *  domain and one of the seven results once. Null texts count as empty;
     *  an empty sender is "postmaster@" and the HELO name. The receiver is
     *  the receiving host's name, only used in explanations, which are not
     *  fetched. Returns false, and starts nothing, for a sender without '@'.
     *  The check asks this resolver's nameservers and ends in temperror
     *  after SpfStatus::defaultSeconds in all.
     */
    bool spfcheck(const char *receiver, const DNS::Ip &address, const char *helo, const char *sender,
                  Dns::Handler *handler);

    /**
     *  The same check reported as a status to the handler's
     *  onResolved(SpfStatus&&), once: with the result, or with none on the
     *  loop's next idle pass when spfcheck would return false.
     */
    void spfstatus(const char *receiver, const IpAddress &address, const char *helo, const char *sender,
                   Dns::Handler *handler);
};

}
