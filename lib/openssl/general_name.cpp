/*
 * Wraps one owned GENERAL_NAME. The constructor picks out the string of an e-mail, DNS or URI name
 * into an Asn1String, type() reads the tag through the layout view, and address() copies the raw
 * octets of an iPAddress name. The destructor frees the name unless a move has emptied it.
 */
#include "openssl/general_name.h"

#include <utility>

#include "openssl/asn1_layout.h"
#include "openssl/functions.h"

namespace Zorvane::OpenSSL {

namespace {

ASN1_STRING *stringOf(GENERAL_NAME *name)
{
    if (name == nullptr) return nullptr;
    int type = layout(name)->type;
    // Only these three kinds are taken as text; any other kind, iPAddress included, gets a null
    // string.
    bool text = type == GeneralName::email || type == GeneralName::dns || type == GeneralName::uri;
    return text ? static_cast<ASN1_STRING *>(layout(name)->value) : nullptr;
}

}

GeneralName::GeneralName(GENERAL_NAME *name) : _name(name), _value(stringOf(name)) {}

GeneralName::GeneralName(GeneralName &&other) noexcept : _name(other._name), _value(std::move(other._value))
{
    // Emptied so that the moved-from object's destructor does not free the name a second time.
    other._name = nullptr;
}

GeneralName::~GeneralName()
{
    if (_name) GENERAL_NAME_free(_name);
}

int GeneralName::type() const { return _name ? layout(_name)->type : -1; }

std::string GeneralName::address() const
{
    if (type() != ipAddress) return {};
    const auto *octets = static_cast<const ASN1_STRING *>(layout(_name)->value);
    if (octets == nullptr || layout(octets)->data == nullptr || layout(octets)->length <= 0) return {};
    return std::string(reinterpret_cast<const char *>(layout(octets)->data), size_t(layout(octets)->length));
}

}
