/*
 * Gives each ConnectionSlot its own event loop and server, listening on a loopback port the system
 * chooses. Taking the slot's address opens a raw client and runs the loop until the server's
 * handler receives the accepted connection. answers() asks every live slot to read what its
 * clients received. It splits that text into complete responses by the blank line and a lowercase
 * content-length, then appends them to one vector shared across slots and tests, which the tests
 * clear themselves.
 */
#include "connection_stand_in.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "httpd/server/connection.h"
#include "httpd/server/handler.h"
#include "httpd/server/server.h"
#include "support/rigs/raw_client.h"
#include "support/rigs/socket_rig.h"

namespace HttpdTest {

namespace {

/** the slots alive now, whose clients answers() reads */
std::vector<ConnectionSlot *> &slots()
{
    static std::vector<ConnectionSlot *> live;
    return live;
}

/** takes the connections the server accepts */
struct Acceptor : Zorvane::Httpd::Handler
{
    Zorvane::Httpd::Premature *accepted = nullptr;
    void onConnected(Zorvane::Httpd::Premature *connection) override { accepted = connection; }
};

}

std::vector<Answer> &answers()
{
    static std::vector<Answer> recorded;
    // Each call only appends; the per-client offsets in parsed keep an answer from being recorded
    // twice.
    for (auto *slot : slots()) slot->collect(recorded);
    return recorded;
}

struct ConnectionSlot::Rig
{
    LoopRig loop;
    Acceptor acceptor;
    Zorvane::Httpd::Server server{loop.loop(), nullptr, &acceptor, 0};
    std::vector<std::unique_ptr<RawClient>> clients;
    std::vector<size_t> parsed;
    Zorvane::Httpd::Connection *current = nullptr;
    uint16_t port = 0;

    Rig()
    {
        server.listen(Zorvane::Dns::IpAddress("127.0.0.1"), 0, false);
        // the tests take their time between the calls
        server.idleTimeout(600.);
        port = server.port(false);
    }

    void open()
    {
        acceptor.accepted = nullptr;
        clients.push_back(std::make_unique<RawClient>(port));
        parsed.push_back(0);
        loop.runUntil([&] { return acceptor.accepted != nullptr; });
        current = static_cast<Zorvane::Httpd::Connection *>(acceptor.accepted);
    }
};

ConnectionSlot::ConnectionSlot() : _rig(std::make_unique<Rig>()) { slots().push_back(this); }

ConnectionSlot::~ConnectionSlot()
{
    // The slot leaves the live list first, so answers() never reads clients that are being torn
    // down. The loop then runs until the server holds no connection before the rig goes.
    slots().erase(std::find(slots().begin(), slots().end(), this));
    for (auto &client : _rig->clients) client->hangup();
    _rig->loop.runUntil([&] { return _rig->server.connections() == 0; });
}

Zorvane::Httpd::Connection *ConnectionSlot::operator&()
{
    // A connection that answered and closed is replaced by opening a fresh client, so one slot can
    // serve several exchanges.
    if (_rig->current == nullptr || _rig->current->state() == Zorvane::Httpd::Premature::stateClosed) _rig->open();
    return _rig->current;
}

void ConnectionSlot::collect(std::vector<Answer> &answers)
{
    for (size_t i = 0; i < _rig->clients.size(); ++i) {
        RawClient &client = *_rig->clients[i];
        client.pump();
        const std::string &text = client.received;
        size_t &at = _rig->parsed[i];
        for (;;) {
            size_t end = text.find("\r\n\r\n", at);
            if (end == std::string::npos) break;
            std::string head = text.substr(at, end + 4 - at);
            // The 18 skipped characters are "\r\ncontent-length: " itself; a head without that
            // field counts as having no body.
            size_t length = 0, field = head.find("\r\ncontent-length: ");
            if (field != std::string::npos) length = strtoul(head.c_str() + field + 18, nullptr, 10);
            // A body that is still short is left for a later call: with the blank line found at 40
            // and a length of 5, the text needs at least 40+4+5 = 49 bytes.
            if (text.size() < end + 4 + length) break;
            Answer answer{0, 0, 0, text.substr(end + 4, length)};
            sscanf(head.c_str(), "HTTP/%d.%d %d", &answer.major, &answer.minor, &answer.code);
            answers.push_back(answer);
            at = end + 4 + length;
        }
    }
}

}
