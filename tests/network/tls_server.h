#pragma once
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "network/net_address.h"
#include "network/tcp_socket.h"
#include "openssl/ssl_context.h"
#include "support/fixtures/test_ca.h"
#include "support/rigs/socket_rig.h"

inline const DNS::Ip loopback("127.0.0.1");

/**
 *  A TLS server on 127.0.0.1: accepts, secures every connection with the
 *  certificate, and echoes what it receives (unless told otherwise).
 */
struct TlsServer
{
    Zorvane::OpenSSL::SslContext context;
    Recorder listenRecorder, peers;
    Zorvane::Network::TcpSocket socket;
    std::vector<std::unique_ptr<Zorvane::Network::TcpSocket>> accepted;
    uint16_t port = 0;
    bool echo = true;

    TlsServer(LoopRig &rig, const Support::TestCa::Issued &issued)
        : context(issued.certificate.c_str(), issued.key.c_str()), socket(rig.loop(), &listenRecorder)
    {
        listenRecorder.accepting = [this, &rig](Zorvane::Network::TcpSocket *listening) {
            accepted.push_back(std::make_unique<Zorvane::Network::TcpSocket>(rig.loop(), listening, &peers));
            // a ceiling for the tests that do not measure it: a handshake on loopback takes milliseconds
            EXPECT_TRUE(accepted.back()->startTls(context, 30., nullptr));
        };
        peers.received = [this](Zorvane::Network::TcpSocket *s, Zorvane::Network::Buffer *buffer) {
            std::string chunk(buffer->size(), '\0');
            buffer->copyto(chunk.data(), 0, 0);
            buffer->shrink(chunk.size());
            peers.data += chunk;
            if (echo) s->write(chunk.data(), chunk.size(), true);
        };
        if (!socket.listen(loopback, 0, false)) throw std::runtime_error("listen failed");
        port = Zorvane::Network::SocketAddress(&socket).port();
    }

    /** what the server's ends heard, for a failed wait */
    std::string heard() const { return ::testing::PrintToString(peers.events) + " data \"" + peers.data + "\""; }
};
