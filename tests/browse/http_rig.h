#pragma once
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <sys/socket.h>

#include "browse/client/base.h"
#include "browse/client/handler.h"
#include "browse/client/operation.h"
#include "browse/connection/connection.h"
#include "browse/connection/fixed_headers.h"
#include "browse/connection/header.h"
#include "browse/connection/http_connection.h"
#include "resolver/names/hostname.h"
#include "support/rigs/socket_rig.h"

namespace HttpRig {

using Zorvane::Browse::Connection;
using Zorvane::Browse::Header;
using Zorvane::Browse::HttpConnection;

/** a client context's accounting, reduced to what a test asks: which connections ended */
struct Owner : Zorvane::Browse::Base
{
    std::vector<HttpConnection *> removed;
    Owner() : Base(nullptr, DNS::Ip()) {}
    void remove(HttpConnection *connection) override { removed.push_back(connection); }
    bool gone() const { return !removed.empty(); }
};

/**
 *  A request's handler that records what it hears. By default it writes one
 *  GET of "/" on the first onAvailable and closes the connection on the
 *  next; the hooks replace what it does in a report.
 */
struct Client : Zorvane::Browse::Handler
{
    /**
     *  The request this client waits for, when the test hands it over: a
     *  test that ends early (a failed assertion) aborts it as the client
     *  goes, so that nothing reports to the client afterwards.
     */
    Zorvane::Browse::Operation *operation = nullptr;

    /** a report after which the request tells nothing more: failed, expired, completed, error, lost, closed, aborted */
    bool finished = false;

    std::vector<std::string> events;
    std::string body;
    std::vector<unsigned> codes;
    std::vector<std::string> pieces;
    std::string text;
    size_t available = 0;
    std::function<void(Connection *)> onAvailableHook, onCompletedHook, onConnectedHook;
    std::function<void(Connection *, const Header &)> onHeaderHook;
    std::function<void(Connection *, const char *, size_t)> onReceivedHook;

    Client() = default;
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;
    ~Client() override
    {
        if (operation != nullptr && !finished) operation->abort();
    }

    bool has(const std::string &event) const
    {
        for (auto &e : events)
            if (e == event) return true;
        return false;
    }
    std::string joined() const
    {
        std::string all;
        for (auto &e : events) all += (all.empty() ? "" : " ") + e;
        return all;
    }

    void onFailed(const char *failure) override
    {
        finished = true;
        events.push_back("failed");
        text = failure;
    }
    void onExpired(Connection *) override
    {
        finished = true;
        events.push_back("expired");
    }
    void onConnected(Connection *connection) override
    {
        events.push_back("connected");
        if (onConnectedHook) onConnectedHook(connection);
    }
    void onAvailable(Connection *connection) override
    {
        events.push_back("available");
        if (onAvailableHook) return onAvailableHook(connection);
        if (available++ > 0) return connection->close();
        connection->request("GET", "/", 1);
        connection->emptyline();
    }
    void onHeader(Connection *connection, const Header &header) override
    {
        events.push_back("header");
        codes.push_back(header.code());
        if (onHeaderHook) onHeaderHook(connection, header);
    }
    void onReceived(Connection *connection, const char *data, size_t size) override
    {
        if (events.empty() || events.back() != "data") events.push_back("data");
        body.append(data, size);
        pieces.emplace_back(data, size);
        if (onReceivedHook) onReceivedHook(connection, data, size);
    }
    void onCompleted(Connection *connection) override
    {
        finished = true;
        events.push_back("completed");
        if (onCompletedHook) onCompletedHook(connection);
    }
    void onError(Connection *, const char *failure) override
    {
        finished = true;
        events.push_back("error");
        text = failure;
    }
    void onLost(Connection *) override
    {
        finished = true;
        events.push_back("lost");
    }
    void onClosed(Connection *) override
    {
        finished = true;
        events.push_back("closed");
    }
    void onAborted() override
    {
        finished = true;
        events.push_back("aborted");
    }
};

/** the loop, a host name, fixed headers and an owner for one test */
struct Rig
{
    LoopRig loop;
    Zorvane::Dns::Hostname host{"localhost", false};
    Zorvane::Browse::FixedHeaders headers;
    Owner owner;
    DNS::Ip local{"0.0.0.0"};
    DNS::Ip loopback{"127.0.0.1"};

    HttpConnection *connect(uint16_t port, Client &client, double limit = 5.)
    {
        return new HttpConnection(&owner, loop.loop(), host, headers, local, loopback, port, limit, nullptr, &client);
    }

    /** runs until the connection is gone */
    bool finish(double seconds = 10.)
    {
        return loop.runUntil([this] { return owner.gone(); }, seconds);
    }
};

}
