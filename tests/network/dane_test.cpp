// DANE on a socket from start to end: the TLSA records come from the
// resolver's lookup against the scripted DNS server (with or without the AD
// bit), then secure a connection to a TLS server on loopback, all inside the
// network namespace the test makes.
#include <optional>

#include "network/net_address.h"
#include "network/tcp_socket.h"
#include "openssl/ssl_context.h"
#include "resolver/jobs/handler.h"
#include "resolver/jobs/resolver.h"
#include "resolver/records/tlsa_records.h"
#include "support/rigs/loopback_tls.h"
#include "support/rigs/resolving.h"
#include "support/rigs/socket_rig.h"
#include "support/services/dns_zone.h"
#include "tls_server.h"

using Server = Support::DnsServer;
using Zorvane::Network::Buffer;
using Zorvane::Network::SocketAddress;
using Zorvane::Network::TcpSocket;
using Zorvane::OpenSSL::SslContext;
namespace Dns = Zorvane::Dns;

namespace {

/** keeps what the TLSA lookup reported */
struct TlsaCollector : Dns::Handler
{
    // Set only by onResolved; stays empty when the lookup ends in an error.
    std::optional<Dns::TlsaRecords> records;
    // Becomes non-empty on either outcome, which is what lookup waits for.
    std::string reported;

    void onResolved(const char *name, uint16_t port, const char *protocol, Dns::TlsaRecords &&list) override
    {
        reported = std::string(name) + " " + std::to_string(port) + " " + protocol;
        records = std::move(list);
    }
    // Port and protocol are not kept on error; the name and message alone form the report.
    void onError(const char *name, uint16_t, const char *, Dns::Error, const char *message) override
    {
        reported = std::string("error ") + name + " " + message;
    }
};

class DaneOverDns : public Testing::Resolving
{
protected:
    LoopRig _rig;
    Support::DnsZone _zone;

    /** the TLSA records of localhost port 443 over tcp, as the resolver reports them */
    TlsaCollector lookup()
    {
        // The zone's current script is served before the resolver is made, so the lookup sees the
        // records the test added.
        serve(_zone.script());
        Dns::Resolver resolver(_rig.loop(), true);
        TlsaCollector collector;
        resolver.tlsarecords("localhost", 443, "tcp", DNS::Bits(DNS::BIT_RD), &collector);
        // Waits up to 20 seconds for either report; on a timeout the collector comes back with
        // records empty.
        EXPECT_TRUE(_rig.runUntil([&] { return !collector.reported.empty(); }, 20.));
        return collector;
    }

    /** whether a DANE connection with the records to the peer is secured (true) or lost (false) */
    bool handshake(const SslContext &context, const Dns::TlsaRecords &records)
    {
        TlsServer peer(_rig, Support::loopbackCertificates().localhost);
        Recorder client;
        TcpSocket socket(_rig.loop(), &client);
        // a ceiling: a handshake on loopback takes milliseconds unless the machine is loaded
        client.connected = [&](TcpSocket *s) { EXPECT_TRUE(s->startTls(context, 30., records, "localhost", nullptr)); };
        EXPECT_TRUE(socket.connect(loopback, peer.port, 5.));
        // secured and lost both end the wait, so a refused peer fails fast instead of running out
        // the time.
        EXPECT_TRUE(_rig.runUntil([&] { return client.has("secured") || client.has("lost"); }));
        return client.has("secured");
    }
};

}

TEST_F(DaneOverDns, LookupAsksTheServiceNameWithTheAdBit)
{
    // One TLSA record with usage 3, selector 1 and matching type 1, served with the AD bit set.
    _zone.add("_443._tcp.localhost", 52, Server::tlsa("_443._tcp.localhost", 3, 1, 1, std::string(32, '\0')))
        .authenticate(true);
    TlsaCollector collector = lookup();
    EXPECT_EQ(collector.reported, "localhost 443 tcp");
    ASSERT_TRUE(collector.records);
    // authenticated() follows the AD bit of the answer.
    EXPECT_TRUE(collector.records->authenticated());
    ASSERT_EQ(collector.records->size(), 1u);
    // association data of NUL bytes keeps its length
    EXPECT_EQ((*collector.records)[0].size(), 32u);
    auto queries = _server->queries();
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].name, "_443._tcp.localhost");
    EXPECT_EQ(queries[0].type, 52);
    EXPECT_TRUE(queries[0].bytes[3] & 0x20) << "the query asks the resolver to vouch";
}

TEST_F(DaneOverDns, RecordsVerifyThePeerOnlyWhenTheResolverVouchedForThem)
{
    // The digest of the localhost certificate's public key, the value a matching record must
    // carry.
    const std::string right = Support::TestCa::spkiDigest(Support::loopbackCertificates().localhost.certificate);
    // untrusting trusts no CA while trusting does, so each case shows whether the CA could have
    // secured the handshake.
    SslContext untrusting(SslContext::Mode::daneClient);
    SslContext &trusting = Support::trustingContext();
    struct Case
    {
        const char *name;
        uint8_t usage;
        std::string digest;
        bool authenticated;
        bool trustCa;
        bool secured;
    };
    const Case cases[] = {
        {"matching 3 1 1, vouched for: the CA is not needed", 3, right, true, false, true},
        {"wrong digest, vouched for: refused although the CA is trusted", 3, std::string(32, '\1'), true, true, false},
        {"matching, not vouched for: the CA decides, untrusted", 3, right, false, false, false},
        {"matching, not vouched for: the CA decides, trusted", 3, right, false, true, true},
        {"only a PKIX record: the CA decides, untrusted", 1, right, true, false, false},
        {"only a PKIX record: the CA decides, trusted", 1, right, true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The zone is reset on each round, so only this case's record is served.
        _zone = Support::DnsZone();
        _zone.add("_443._tcp.localhost", 52, Server::tlsa("_443._tcp.localhost", c.usage, 1, 1, c.digest))
            .authenticate(c.authenticated);
        TlsaCollector collector = lookup();
        ASSERT_TRUE(collector.records) << collector.reported;
        EXPECT_EQ(collector.records->authenticated(), c.authenticated);
        EXPECT_EQ(handshake(c.trustCa ? trusting : untrusting, *collector.records), c.secured);
    }
}

TEST_F(DaneOverDns, ServiceWithoutRecordsOrWithABadNameIsAnError)
{
    // Only an A record exists, so the TLSA name is unknown and onError reports NXDOMAIN.
    _zone.add("localhost", ns_t_a, Server::a("localhost", "127.0.0.1"));
    TlsaCollector collector = lookup();
    EXPECT_EQ(collector.reported, "error localhost rcode 3 (NXDOMAIN): Non-Existent Domain");

    Dns::Resolver resolver(_rig.loop(), true);
    TlsaCollector refused;
    // A label of 64 characters exceeds the 63 that DNS allows, so the name is refused without a
    // query.
    resolver.tlsarecords((std::string(64, 'x') + ".test").c_str(), 25, "tcp", DNS::Bits(DNS::BIT_RD), &refused);
    // The refusal does not come within the call; the loop delivers it later.
    EXPECT_TRUE(refused.reported.empty());
    EXPECT_TRUE(_rig.runUntil([&] { return !refused.reported.empty(); }));
    EXPECT_EQ(refused.reported, "error " + std::string(64, 'x') + ".test invalid domain name");
}
