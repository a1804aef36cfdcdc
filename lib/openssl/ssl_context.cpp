/*
 * Wraps one SSL_CTX. setup makes a client or server context, refuses SSLv3 and sets the
 * moving-write-buffer mode; for clients it also loads the default CA paths, and for a DANE client
 * it turns on DANE. The other constructors build on setup, or set a protocol version range
 * directly. Every setter checks for a context first, since SSL_CTX_new may have failed and left it
 * null.
 */
#include "openssl/ssl_context.h"

#include <stdexcept>

#include "openssl/functions.h"

namespace Zorvane::OpenSSL {

namespace {

constexpr long noSslv3 = 0x02000000;
constexpr int ctrlMode = 33;
constexpr long acceptMovingWriteBuffer = 2;
constexpr int ctrlMinVersion = 123;
constexpr int ctrlMaxVersion = 124;
constexpr int pemFile = 1;

}

void SslContext::setup(Mode mode)
{
    _client = mode != Mode::server;
    _context = SSL_CTX_new(_client ? TLS_client_method() : TLS_server_method());
    // A failed SSL_CTX_new leaves _context null; the object still exists, and its setters then
    // answer 0.
    if (_context == nullptr) return;
    SSL_CTX_set_options(_context, noSslv3);
    SSL_CTX_ctrl(_context, ctrlMode, acceptMovingWriteBuffer, nullptr);
    if (_client) SSL_CTX_set_default_verify_paths(_context);
    if (mode == Mode::daneClient) enableDane();
}

SslContext::SslContext(Mode mode) { setup(mode); }

SslContext::SslContext(const char *certificateFile, const char *keyFile)
{
    setup(Mode::server);
    if (_context == nullptr) return;
    // a wrong file shows in check_private_key()
    SSL_CTX_use_certificate_chain_file(_context, certificateFile);
    SSL_CTX_use_PrivateKey_file(_context, keyFile, pemFile);
}

// Unlike setup, this sets no SSLv3 option, verify paths or DANE: only the version range and the
// write-buffer mode.
SslContext::SslContext(int min, int max) : _client(false)
{
    _context = SSL_CTX_new(TLS_server_method());
    if (_context == nullptr) return;
    // The control answers 0 for a version it refuses; the context is freed here because a throwing
    // constructor never runs the destructor.
    if (SSL_CTX_ctrl(_context, ctrlMinVersion, min, nullptr) == 0) {
        SSL_CTX_free(_context);
        throw std::runtime_error("invalid min version for context");
    }
    if (SSL_CTX_ctrl(_context, ctrlMaxVersion, max, nullptr) == 0) {
        SSL_CTX_free(_context);
        throw std::runtime_error("invalid max version for context");
    }
    SSL_CTX_ctrl(_context, ctrlMode, acceptMovingWriteBuffer, nullptr);
}

SslContext::~SslContext()
{
    if (_context) SSL_CTX_free(_context);
}

void SslContext::enableDane() const
{
    if (!_client || _context == nullptr) return;
    // call_once makes repeated or concurrent calls enable DANE on the shared context only once.
    std::call_once(_dane, [this] { SSL_CTX_dane_enable(_context); });
}

void SslContext::set_security_level(int level)
{
    if (_context) SSL_CTX_set_security_level(_context, level);
}

int SslContext::check_private_key() const { return _context ? SSL_CTX_check_private_key(_context) : 0; }

int SslContext::set_cipher_list(const char *list) { return _context ? SSL_CTX_set_cipher_list(_context, list) : 0; }

int SslContext::set_ciphersuites(const char *suites)
{
    return _context ? SSL_CTX_set_ciphersuites(_context, suites) : 0;
}

int SslContext::set_CAfile(const char *file)
{
    return _context ? SSL_CTX_load_verify_locations(_context, file, nullptr) : 0;
}

int SslContext::set_CAdir(const char *directory)
{
    return _context ? SSL_CTX_load_verify_locations(_context, nullptr, directory) : 0;
}

}
