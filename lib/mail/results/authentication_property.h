#pragma once
#include <string>

#include "mime/fields/encodable.h"

namespace Zorvane::Mime {

/**
 *  One property of an authentication result: ptype.property=value, where the
 *  value is a plain value, a local part at a domain, an at sign and a
 *  domain, or a domain alone. A value object.
 */
class AuthenticationProperty : public Encodable
{
public:
    enum Kind { nothing = 0, plain = 1, mailbox = 2, atDomain = 3, domainOnly = 4 };

private:
    std::string _ptype;
    std::string _property;
    std::string _value;
    std::string _local;
    std::string _domain;
    // the value as operator[] of the result gives it
    std::string _printable;
    size_t _consumed = 0;
    int _kind = nothing;

    // the two readings with an address; false when neither fits
    bool parseAddress(const char *text, size_t length, bool strict, size_t &at);

public:
    // reads "ptype.property=value" from the start of the text; throws the
    // reader errors, or the bare text "not parsable as value"
    AuthenticationProperty(const char *text, size_t length);
    // ptype and property must be keywords (else std::invalid_argument); the
    // value is read whole (strict) and never refused
    AuthenticationProperty(std::string ptype, std::string property, const std::string &value);
    AuthenticationProperty(const char *ptype, const char *property, const char *value)
        : AuthenticationProperty(std::string(ptype), std::string(property), std::string(value))
    {}
    // moved, not copied, as the vectors that hold them grow
    AuthenticationProperty(const AuthenticationProperty &) = default;
    AuthenticationProperty(AuthenticationProperty &&) noexcept = default;
    AuthenticationProperty &operator=(const AuthenticationProperty &) = default;
    AuthenticationProperty &operator=(AuthenticationProperty &&) noexcept = default;
    ~AuthenticationProperty() override = default;

    // false only where reading a property must fail (no keyword followed,
    // after any white space, by the dot or a comment): lenient readers step
    // over such junk without the cost of an exception per word
    static bool possible(const char *text, size_t length);

    // reads a value of one of the four kinds and adds what it took to consumed()
    void parse(const char *text, size_t length, bool strict);

    const std::string &ptype() const { return _ptype; }
    const std::string &property() const { return _property; }
    const std::string &value() const { return _value; }
    const std::string &local() const { return _local; }
    const std::string &domain() const { return _domain; }
    const std::string &printable() const { return _printable; }
    size_t consumed() const { return _consumed; }
    int kind() const { return _kind; }
    // whether the writers write anything
    bool writable() const { return _kind != nothing && !_printable.empty(); }

    using Encodable::encode;
    size_t encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const override;
    size_t encode(const Capabilities &capabilities, Filter::LineLength *result, bool persistent) const override;
    size_t encode(const Capabilities &capabilities, Filter::WordWrap *result, bool persistent) const override;
};

}
