#include "network/ssl_context.h"

#include <optional>

#include "openssl/functions.h"

namespace Zorvane::Network {

namespace {

constexpr int securityLevel = 1;
constexpr int ctrlSetMinProtoVersion = 123;
constexpr long tls1Version = 0x0301;

}

OpenSSL::SslContext &sslContext()
{
    // never destroyed: at exit the OpenSSL bindings it would free through
    // may be gone already, and the library stays loaded anyway
    static auto *holder = new std::optional<OpenSSL::SslContext>();
    auto &context = *holder;
    if (!context || context->context() == nullptr) {
        context.emplace(true);
        if (context->context()) {
            context->set_security_level(securityLevel);
            OpenSSL::SSL_CTX_ctrl(context->context(), ctrlSetMinProtoVersion, tls1Version, nullptr);
        }
    }
    return *context;
}

}
