#include "openssl/connection.h"

#include <stdexcept>
#include <string>

#include "openssl/exception.h"
#include "openssl/functions.h"

namespace Zorvane::OpenSSL {

namespace {

constexpr int ctrlTlsextHostname = 55;
constexpr long nameTypeHost = 0;
constexpr unsigned long noDaneEeNameChecks = 1;
constexpr unsigned long noPartialWildcards = 4;
constexpr int verifyPeer = 1;
constexpr uint8_t daneTa = 2;
constexpr uint8_t daneEe = 3;

[[noreturn]] void fail(const char *fallback) { throw std::runtime_error(Exception::pending(fallback)); }

bool named(const char *name) { return name != nullptr && *name != '\0'; }

SSL *make(const SslContext &context, int fd, const char *hostname)
{
    // a context that OpenSSL could not make
    if (context.context() == nullptr) throw std::runtime_error("no TLS context");
    SSL *ssl = SSL_new(context.context());
    if (ssl == nullptr) fail("unable to create a TLS connection");
    if (hostname && context.client()) SSL_ctrl(ssl, ctrlTlsextHostname, nameTypeHost, const_cast<char *>(hostname));
    if (context.client()) SSL_set_connect_state(ssl);
    else SSL_set_accept_state(ssl);
    if (SSL_set_fd(ssl, fd) == 0) {
        SSL_free(ssl);
        fail("unable to attach the socket to the TLS connection");
    }
    return ssl;
}

}

Connection::Connection(const SslContext &context, int fd, const char *hostname) : _ssl(make(context, fd, hostname)) {}

Connection::Connection(const SslContext &context, int fd, const Zorvane::Dns::TlsaRecords &records,
                       const char *hostname, const char *basedomain)
{
    // without a name, a certificate chain to any trusted CA would pass for whoever answers
    if (!named(hostname) && !named(basedomain)) throw std::runtime_error("no name to verify");
    context.enableDane();
    // the server picks its certificate by this name, as for any other client
    _ssl = make(context, fd, basedomain ? basedomain : hostname);
    try {
        if (SSL_dane_enable(_ssl, basedomain) <= 0) fail("unable to enable DANE");
        SSL_dane_set_flags(_ssl, noDaneEeNameChecks);
        if (SSL_add1_host(_ssl, hostname) == 0)
            throw std::runtime_error(std::string("unable to add host ") + (hostname ? hostname : ""));
        SSL_set_hostflags(_ssl, noPartialWildcards);
        // records no validating resolver vouched for could come from anybody
        if (records.authenticated()) addRecords(records);
        // without a usable record OpenSSL verifies chain and names as usual
        SSL_set_verify(_ssl, verifyPeer, nullptr);
    } catch (...) {
        SSL_free(_ssl);
        throw;
    }
}

void Connection::addRecords(const Zorvane::Dns::TlsaRecords &records)
{
    for (const auto &record : records) {
        // PKIX-TA and PKIX-EE records are not used
        if (record.usage() != daneTa && record.usage() != daneEe) continue;
        int result = SSL_dane_tlsa_add(_ssl, record.usage(), record.selector(), record.matchingtype(), record.data(),
                                       record.size());
        if (result > 0) _dane = true;
        else if (result < 0) fail("unable to add a TLSA record");
        // an unusable record is passed over, and so is the error it queued
        else ERR_clear_error();
    }
}

Connection::~Connection() { SSL_free(_ssl); }

}
