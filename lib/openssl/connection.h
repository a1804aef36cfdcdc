#pragma once
#include "openssl/ssl_context.h"
#include "resolver/records/tlsa_records.h"

namespace Zorvane::OpenSSL {

/**
 *  One TLS connection object (SSL), owned, made from a context and bound to
 *  a connected socket, in the client role for a client context and in the
 *  server role otherwise. The descriptor stays with the caller (never
 *  closed here), and the context is not referenced after construction. The
 *  socket layer drives handshake, reads and writes on ssl().
 */
class Connection
{
private:
    SSL *_ssl;
    bool _dane = false;

    void addRecords(const Zorvane::Dns::TlsaRecords &records);

public:
    /** the hostname is sent as SNI by a client; throws with OpenSSL's text, "no TLS context" for a context without
     * SSL_CTX */
    Connection(const SslContext &context, int fd, const char *hostname);

    /**
     *  A client connection that authenticates its peer by DANE: basedomain is
     *  the TLSA base domain, hostname another name the certificate may carry.
     *  SNI carries the base domain (the host name when there is none). The
     *  records count only when the list is authenticated() (a validating
     *  resolver vouched for them). The peer is always verified: by the usable
     *  DANE-TA and DANE-EE records, or, when there is none, by the ordinary
     *  chain and host-name check against the context's trust store. The
     *  context is switched to DANE when it was not yet. Failures throw with
     *  OpenSSL's text; neither name (null or empty) throws "no name to verify".
     */
    Connection(const SslContext &context, int fd, const Zorvane::Dns::TlsaRecords &records, const char *hostname,
               const char *basedomain);

    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    virtual ~Connection();

    SSL *ssl() const { return _ssl; }

    /** at least one TLSA record was accepted, so DANE decides the peer */
    bool dane() const { return _dane; }
};

}
