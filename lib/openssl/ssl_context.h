#pragma once
#include <mutex>

#include "openssl/types.h"

namespace Zorvane::OpenSSL {

/**
 *  One TLS context (SSL_CTX), owned, for the client or the server side.
 *  Made once and shared by every Connection made from it; the setters act
 *  on the context, so later connections carry their change.
 */
class SslContext
{
public:
    enum class Mode { server = 0, daneClient = 1, client = 2 };

private:
    SSL_CTX *_context = nullptr;
    bool _client;

    /** DANE is switched on once, also for a plain client context asked for DANE */
    mutable std::once_flag _dane;

    void setup(Mode mode);

public:
    explicit SslContext(Mode mode);

    /** client or server; a client context made this way starts without DANE */
    explicit SslContext(bool client) : SslContext(client ? Mode::client : Mode::server) {}

    /** a server context with its certificate chain and key in PEM files (see check_private_key) */
    SslContext(const char *certificateFile, const char *keyFile);

    /** a server context limited to the protocol versions min to max (0: no limit) */
    SslContext(int min, int max);

    SslContext(const SslContext &) = delete;
    SslContext &operator=(const SslContext &) = delete;
    virtual ~SslContext();

    SSL_CTX *context() const { return _context; }
    bool client() const { return _client; }

    /**
     *  Switches DANE on for a client context, once; any thread may call it.
     *  A server context is left alone (DANE authenticates servers only).
     */
    void enableDane() const;

    /**
     *  A context without SSL_CTX (OpenSSL could not make one) takes no
     *  setting: the setters then do nothing and answer 0, as OpenSSL answers
     *  a setting it refuses.
     */
    void set_security_level(int level);
    int check_private_key() const;
    int set_cipher_list(const char *list);
    int set_ciphersuites(const char *suites);
    int set_CAfile(const char *file);
    int set_CAdir(const char *directory);
};

}
