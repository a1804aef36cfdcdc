#pragma once
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "dns/inbound.h"
#include "dns/message.h"
#include "dns/operation.h"
#include "dns/tcp.h"

namespace DNS {

class Bits;

/**
 *  A lookup that asks the nameservers: datagrams one interval apart over
 *  the servers, then a time-out after the last; a truncated answer moves
 *  it to TCP. Owned by its core.
 */
class RemoteLookup : public Lookup, private Processor, private Connector
{
private:
    /** the time of the last datagram, or of the switch to TCP */
    double _last = 0.0;
    size_t _sent = 0;
    /** 0 over UDP, 1 after the switch to TCP, plus one per reconnection */
    size_t _tcp = 0;
    /** where a rotating lookup starts in the list of nameservers */
    unsigned _offset;
    /** the truncated UDP answer, kept while TCP is tried */
    std::unique_ptr<Response> _truncated;
    /**
     *  The sockets and servers it is subscribed with, each pair once: the
     *  first inline (most lookups have just one, and it costs no
     *  allocation), the others after it.
     */
    std::optional<std::pair<Inbound *, Ip>> _first;
    std::vector<std::pair<Inbound *, Ip>> _others;
    Connecting *_connecting = nullptr;
    /** whether the query id is registered with the core as in flight */
    bool _reserved = false;

    bool onReceived(const Ip &server, const Response &response) override;
    bool onLost(const Ip &server) override;
    bool onConnected(const Ip &server, Tcp *connection) override;
    bool onFailure(const Ip &server) override;

    /** subscribes with the socket for answers from the server */
    void subscribe(Inbound *inbound, const Ip &server);
    /** drops every subscription and a pending connection request */
    void unsubscribe();
    /** ends the lookup quietly: handler cleared, subscriptions dropped, id released */
    Handler *cleanup();
    bool report(const Response &response);
    bool timeout();
    /** asks the core for a TCP connection to the server; false when none can be had */
    bool reconnect(const Ip &server);

public:
    /** throws when the query cannot be built */
    RemoteLookup(Core *core, const char *name, int type, const Bits &bits, Handler *handler);
    virtual ~RemoteLookup();

    bool exhausted() const override;
    double delay(double now) const override;
    bool execute(double now) override;
    void cancel() override;
    void detach() override;
};

}
