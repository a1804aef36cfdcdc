#include "tls_peer.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "openssl/connection.h"
#include "openssl/functions.h"
#include "openssl/ssl_context.h"

namespace Test {

namespace {

constexpr int clientPatience = 60000;
constexpr int ctrlMaxProtocolVersion = 124;
constexpr long tls12 = 0x0303;
constexpr int verifyPeer = 1;
constexpr int verifyFailWithoutPeerCertificate = 2;
constexpr uint8_t methodType = 1;
constexpr uint8_t frameEnd = 0xCE;
constexpr size_t skipPiece = 1 << 20;

uint32_t bigEndian(const unsigned char *bytes, size_t size)
{
    uint32_t value = 0;
    for (size_t i = 0; i < size; ++i) value = value << 8 | bytes[i];
    return value;
}

}

TlsPeer::TlsPeer(Script script, bool demandClientCertificate)
    : _certificate(_ca.issue("peer", {"127.0.0.1", "IP:127.0.0.1", "digitalSignature,keyEncipherment", "", ""}))
{
    _listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(_listener, 1) != 0 ||
        ::getsockname(_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(_listener);
        throw std::runtime_error("TLS peer: cannot listen");
    }
    _port = ntohs(address.sin_port);
    _thread = std::thread(&TlsPeer::run, this, std::move(script), demandClientCertificate);
}

TlsPeer::~TlsPeer()
{
    wait();
    ::close(_listener);
}

std::string TlsPeer::address(const std::string &options) const
{
    return "amqps://guest:guest@127.0.0.1:" + std::to_string(_port) + "/?" + options;
}

void TlsPeer::wait()
{
    if (_thread.joinable()) _thread.join();
}

void TlsPeer::run(Script script, bool demandClientCertificate)
{
    pollfd waiting{_listener, POLLIN, 0};
    if (::poll(&waiting, 1, clientPatience) != 1) return;
    int client = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    try {
        Zorvane::OpenSSL::SslContext context(_certificate.certificate.c_str(), _certificate.key.c_str());
        if (demandClientCertificate)
            Zorvane::OpenSSL::SSL_CTX_ctrl(context.context(), ctrlMaxProtocolVersion, tls12, nullptr);
        Zorvane::OpenSSL::Connection connection(context, client, nullptr);
        _ssl = connection.ssl();
        if (demandClientCertificate)
            Zorvane::OpenSSL::SSL_set_verify(_ssl, verifyPeer | verifyFailWithoutPeerCertificate, nullptr);
        _secured = Zorvane::OpenSSL::SSL_do_handshake(_ssl) == 1;
        if (_secured) {
            script(*this);
            Zorvane::OpenSSL::SSL_shutdown(_ssl);
        }
        Zorvane::OpenSSL::ERR_clear_error();
    } catch (const std::exception &) {
        // the client sees the connection end
    }
    _ssl = nullptr;
    ::close(client);
}

bool TlsPeer::read(void *buffer, size_t size)
{
    auto *bytes = static_cast<char *>(buffer);
    while (size > 0) {
        int piece = static_cast<int>(std::min<size_t>(size, skipPiece));
        int result = Zorvane::OpenSSL::SSL_read(_ssl, bytes, piece);
        if (result <= 0) return false;
        bytes += result;
        size -= static_cast<size_t>(result);
    }
    return true;
}

bool TlsPeer::skip(uint64_t size)
{
    std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(size, skipPiece)));
    while (size > 0) {
        size_t piece = static_cast<size_t>(std::min<uint64_t>(size, buffer.size()));
        if (!read(buffer.data(), piece)) return false;
        size -= piece;
    }
    return true;
}

bool TlsPeer::write(const std::string &bytes)
{
    return Zorvane::OpenSSL::SSL_write(_ssl, bytes.data(), static_cast<int>(bytes.size())) ==
           static_cast<int>(bytes.size());
}

bool TlsPeer::readFrame(Frame &frame)
{
    unsigned char header[7];
    if (!read(header, sizeof header)) return false;
    frame = Frame{};
    frame.type = header[0];
    frame.channel = static_cast<uint16_t>(bigEndian(header + 1, 2));
    frame.payloadSize = bigEndian(header + 3, 4);
    uint64_t rest = frame.payloadSize;
    if (frame.type == methodType && rest >= 4) {
        unsigned char ids[4];
        if (!read(ids, sizeof ids)) return false;
        frame.classID = static_cast<uint16_t>(bigEndian(ids, 2));
        frame.methodID = static_cast<uint16_t>(bigEndian(ids + 2, 2));
        rest -= sizeof ids;
    }
    unsigned char end = 0;
    return skip(rest) && read(&end, 1) && end == frameEnd;
}

}
