#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "support/fixtures/test_ca.h"

typedef struct ssl_st SSL;

namespace Test {

// A TLS server on loopback for transport tests: it accepts one client on a
// thread of its own, with a certificate for 127.0.0.1 from a throw-away test
// CA, and runs a script with blocking reads and writes over TLS. The script
// runs on the peer's thread and must share nothing with the test but what
// the test reads after wait(). Owns its CA, its sockets and its thread; a
// client that never comes is given up after a minute.
class TlsPeer
{
public:
    // One frame as the script reads it: the header, and the class and
    // method ids of a method frame; the rest of the payload is dropped.
    struct Frame
    {
        uint8_t type = 0;
        uint16_t channel = 0;
        uint32_t payloadSize = 0;
        uint16_t classID = 0;
        uint16_t methodID = 0;
    };
    using Script = std::function<void(TlsPeer &peer)>;

    // demandClientCertificate: TLS 1.2 at the most and a client certificate
    // demanded, so that a client without one hears the peer's alert before
    // its handshake is done.
    explicit TlsPeer(Script script, bool demandClientCertificate = false);
    TlsPeer(const TlsPeer &) = delete;
    TlsPeer &operator=(const TlsPeer &) = delete;
    ~TlsPeer();

    // "amqps://guest:guest@127.0.0.1:<port>/?" and the options.
    std::string address(const std::string &options) const;
    // The test CA's certificate, to trust.
    std::string caFile() const { return _ca.caFile(); }
    // Waits until the client is gone and the script has ended.
    void wait();
    // The server's handshake succeeded (read after wait()).
    bool secured() const { return _secured; }

    // For scripts. Each is false once the connection has ended.
    bool read(void *buffer, size_t size);
    bool skip(uint64_t size);
    bool write(const std::string &bytes);
    // The next frame; false also when its end octet is not 0xCE.
    bool readFrame(Frame &frame);

private:
    void run(Script script, bool demandClientCertificate);

    Support::TestCa _ca;
    Support::TestCa::Issued _certificate;
    int _listener = -1;
    int _port = 0;
    SSL *_ssl = nullptr;
    bool _secured = false;
    std::thread _thread;
};

}
