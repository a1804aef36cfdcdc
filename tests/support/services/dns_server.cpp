#include "support/services/dns_server.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Support {

namespace {

constexpr uint16_t dnsPort = 53;
constexpr size_t headerSize = 12;

sockaddr_in endpoint(const std::string &address, uint16_t port)
{
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &result.sin_addr) != 1) throw std::runtime_error("bad address " + address);
    return result;
}

int bound(const std::string &address, uint16_t port, int type)
{
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(std::string("socket: ") + strerror(errno));
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in local = endpoint(address, port);
    if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        std::string error = strerror(errno);
        close(fd);
        throw std::runtime_error("bind " + address + ": " + error);
    }
    return fd;
}

bool readAll(int fd, void *data, size_t size)
{
    auto *bytes = static_cast<char *>(data);
    while (size > 0) {
        ssize_t result = read(fd, bytes, size);
        if (result <= 0) return false;
        bytes += result;
        size -= size_t(result);
    }
    return true;
}

void put16(std::string &out, uint16_t value)
{
    out += char(value >> 8);
    out += char(value & 0xff);
}

}

DnsServer::DnsServer(const std::string &address, Script script, bool tcp)
    : _address(address), _script(std::move(script))
{
    _udp = bound(address, dnsPort, SOCK_DGRAM);
    // without a listener the kernel refuses connections to port 53
    _listener = tcp ? bound(address, dnsPort, SOCK_STREAM) : -1;
    if ((tcp && listen(_listener, 16) != 0) || pipe(_wake) != 0) throw std::runtime_error("listen or pipe failed");
    _thread = std::thread([this] { run(); });
}

DnsServer::~DnsServer()
{
    char stop = 0;
    if (write(_wake[1], &stop, 1) != 1) std::terminate();
    _thread.join();
    for (int fd : {_udp, _listener, _wake[0], _wake[1]})
        if (fd >= 0) close(fd);
}

std::vector<DnsServer::Query> DnsServer::queries() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _queries;
}

std::string DnsServer::encode(const std::string &name)
{
    std::string out;
    if (name == ".") return std::string(1, '\0');
    size_t start = 0;
    while (start < name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos) dot = name.size();
        out += char(dot - start);
        out += name.substr(start, dot - start);
        start = dot + 1;
    }
    out += '\0';
    return out;
}

bool DnsServer::question(const std::string &message, std::string &name, uint16_t &type)
{
    if (message.size() < headerSize) return false;
    size_t position = headerSize;
    name.clear();
    while (position < message.size()) {
        size_t length = static_cast<unsigned char>(message[position]);
        if (length == 0 || length > 63) break;
        if (!name.empty()) name += '.';
        name += message.substr(position + 1, length);
        position += length + 1;
    }
    if (position + 5 > message.size()) return false;
    type = uint16_t(static_cast<unsigned char>(message[position + 1]) << 8 |
                    static_cast<unsigned char>(message[position + 2]));
    return true;
}

std::string DnsServer::answer(const Query &query, int rcode, const std::vector<std::string> &records, bool truncated)
{
    std::string out;
    put16(out, query.id);
    bool rd = query.bytes.size() > 2 && (query.bytes[2] & 0x01);
    out += char(0x80 | (truncated ? 0x02 : 0) | (rd ? 0x01 : 0));
    out += char(0x80 | (rcode & 0x0f));
    put16(out, 1);
    put16(out, uint16_t(records.size()));
    put16(out, 0);
    put16(out, 0);
    out += encode(query.name);
    put16(out, query.type);
    put16(out, 1);
    for (const auto &record : records) out += record;
    return out;
}

std::string DnsServer::withId(std::string message, uint16_t id)
{
    message[0] = char(id >> 8);
    message[1] = char(id & 0xff);
    return message;
}

std::string DnsServer::record(const std::string &owner, uint16_t type, uint32_t ttl, const std::string &data)
{
    std::string out = encode(owner);
    put16(out, type);
    put16(out, 1);
    put16(out, uint16_t(ttl >> 16));
    put16(out, uint16_t(ttl));
    put16(out, uint16_t(data.size()));
    return out + data;
}

std::string DnsServer::a(const std::string &owner, const std::string &address, uint32_t ttl)
{
    in_addr bytes;
    inet_pton(AF_INET, address.c_str(), &bytes);
    return record(owner, 1, ttl, std::string(reinterpret_cast<const char *>(&bytes), 4));
}

std::string DnsServer::aaaa(const std::string &owner, const std::string &address, uint32_t ttl)
{
    in6_addr bytes;
    inet_pton(AF_INET6, address.c_str(), &bytes);
    return record(owner, 28, ttl, std::string(reinterpret_cast<const char *>(&bytes), 16));
}

std::string DnsServer::cname(const std::string &owner, const std::string &target, uint32_t ttl)
{
    return record(owner, 5, ttl, encode(target));
}

std::string DnsServer::ptr(const std::string &owner, const std::string &target, uint32_t ttl)
{
    return record(owner, 12, ttl, encode(target));
}

std::string DnsServer::ns(const std::string &owner, const std::string &target, uint32_t ttl)
{
    return record(owner, 2, ttl, encode(target));
}

std::string DnsServer::mx(const std::string &owner, uint16_t preference, const std::string &exchange, uint32_t ttl)
{
    std::string data;
    put16(data, preference);
    return record(owner, 15, ttl, data + encode(exchange));
}

std::string DnsServer::txt(const std::string &owner, const std::vector<std::string> &strings, uint32_t ttl)
{
    std::string data;
    for (const auto &text : strings) data += char(text.size()) + text;
    return record(owner, 16, ttl, data);
}

std::string DnsServer::tlsa(const std::string &owner, uint8_t usage, uint8_t selector, uint8_t matching,
                            const std::string &data, uint32_t ttl)
{
    return record(owner, 52, ttl, std::string{char(usage), char(selector), char(matching)} + data);
}

std::string DnsServer::inClass(std::string record, uint16_t dnsclass)
{
    // the helpers write the owner uncompressed: its labels end at the zero byte
    size_t at = 0;
    while (at < record.size() && record[at] != '\0') at += 1 + uint8_t(record[at]);
    size_t field = at + 1 + 2;
    if (field + 2 > record.size()) throw std::runtime_error("not a record");
    record[field] = char(dnsclass >> 8);
    record[field + 1] = char(dnsclass & 0xff);
    return record;
}

std::string DnsServer::authenticated(std::string message)
{
    constexpr char adBit = 0x20;
    if (message.size() > 3) message[3] = char(message[3] | adBit);
    return message;
}

void DnsServer::reply(const Query &query, int tcp, const sockaddr *peer, unsigned peerlength)
{
    for (const Reply &reply : _script(query)) {
        for (int copy = 0; copy < reply.copies; ++copy) {
            if (tcp >= 0) {
                std::string framed;
                put16(framed, uint16_t(reply.bytes.size()));
                framed += reply.bytes;
                if (write(tcp, framed.data(), framed.size()) < 0) return;
            } else if (reply.from == dnsPort && reply.address.empty()) {
                sendto(_udp, reply.bytes.data(), reply.bytes.size(), 0, peer, peerlength);
            } else {
                int other = bound(reply.address.empty() ? _address : reply.address, reply.from, SOCK_DGRAM);
                sendto(other, reply.bytes.data(), reply.bytes.size(), 0, peer, peerlength);
                close(other);
            }
        }
    }
}

void DnsServer::run()
{
    std::vector<int> clients;
    while (true) {
        std::vector<pollfd> fds = {{_wake[0], POLLIN, 0}, {_udp, POLLIN, 0}, {_listener, POLLIN, 0}};
        for (int client : clients) fds.push_back({client, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
        if (fds[0].revents) break;
        if (fds[1].revents & POLLIN) {
            char buffer[65536];
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            ssize_t size = recvfrom(_udp, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&peer), &length);
            Query query;
            query.at = std::chrono::steady_clock::now();
            query.bytes.assign(buffer, size > 0 ? size_t(size) : 0);
            query.port = ntohs(peer.sin_port);
            if (size >= 12 && question(query.bytes, query.name, query.type)) {
                query.id = uint16_t(static_cast<unsigned char>(buffer[0]) << 8 | static_cast<unsigned char>(buffer[1]));
                {
                    std::lock_guard<std::mutex> lock(_mutex);
                    _queries.push_back(query);
                }
                reply(query, -1, reinterpret_cast<sockaddr *>(&peer), length);
            }
        }
        if (fds[2].revents & POLLIN) {
            int client = accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) clients.push_back(client);
        }
        for (size_t index = 3; index < fds.size(); ++index) {
            if (!fds[index].revents) continue;
            int client = fds[index].fd;
            unsigned char prefix[2];
            Query query;
            bool ok = readAll(client, prefix, 2);
            if (ok) {
                query.bytes.resize(size_t(prefix[0] << 8 | prefix[1]));
                ok = readAll(client, query.bytes.data(), query.bytes.size()) &&
                     question(query.bytes, query.name, query.type);
            }
            if (!ok) {
                close(client);
                std::erase(clients, client);
                continue;
            }
            query.tcp = true;
            query.at = std::chrono::steady_clock::now();
            query.id =
                uint16_t(static_cast<unsigned char>(query.bytes[0]) << 8 | static_cast<unsigned char>(query.bytes[1]));
            {
                std::lock_guard<std::mutex> lock(_mutex);
                _queries.push_back(query);
            }
            reply(query, client, nullptr, 0);
        }
    }
    for (int client : clients) close(client);
}

}
