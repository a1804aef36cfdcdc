#pragma once
#include <string>

#include "openssl/asn1_string.h"

namespace Zorvane::OpenSSL {

/** one subject alternative name, owned; its text is meaningful for e-mail, DNS and URI names */
class GeneralName
{
private:
    GENERAL_NAME *_name;
    Asn1String _value;

public:
    static constexpr int email = 1;
    static constexpr int dns = 2;
    static constexpr int uri = 6;
    static constexpr int ipAddress = 7;

    /** takes over the name */
    explicit GeneralName(GENERAL_NAME *name);
    GeneralName(GeneralName &&other) noexcept;
    GeneralName(const GeneralName &) = delete;
    GeneralName &operator=(const GeneralName &) = delete;
    virtual ~GeneralName();

    GENERAL_NAME *name() const { return _name; }

    /** OpenSSL's GEN_ number (2 for a DNS name), -1 for no name */
    int type() const;

    const Asn1String &value() const { return _value; }

    /** the bytes of an iPAddress name (4 for IPv4, 16 for IPv6); empty for any other name */
    std::string address() const;
};

}
