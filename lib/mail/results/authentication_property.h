#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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
    // the value as operator[] of the result gives it; the plain value, the
    // local part and the domain stand in it, so that a field of many
    // properties costs one text each (a field may hold millions)
    std::string _printable;
    // a local part that had to be quoted in the printable value, as read
    std::shared_ptr<const std::string> _quotedLocal;
    uint32_t _localSize = 0;
    uint32_t _domainAt = 0;
    size_t _consumed = 0;
    int _kind = nothing;

    // the two readings with an address; false when neither fits
    bool parseAddress(const char *text, size_t length, bool strict, size_t &at);
    // a local part at a domain, refused at no exception
    bool parseMailbox(const char *text, size_t length, bool strict, size_t &at);
    // what parse does; false where a lenient reading finds no value that may
    // end there, and, without throwing, where it finds no value at all
    bool parseValue(const char *text, size_t length, bool strict, bool throwing = true);
    // the reading of "ptype.property=value"; without throwing, false for a
    // broken one (a comment or quoted string that never ends included)
    bool read(const char *text, size_t length, bool throwing);

public:
    // nothing read (kind nothing): writes nothing
    AuthenticationProperty() = default;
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
    // a property read from the start of the text into out; false where the
    // constructor would throw, mostly without the cost of an exception
    // (the readers of comments and quoted strings may still throw)
    static bool read(const char *text, size_t length, AuthenticationProperty &out);

    // reads a value of one of the four kinds and adds what it took to consumed()
    void parse(const char *text, size_t length, bool strict);

    const std::string &ptype() const { return _ptype; }
    const std::string &property() const { return _property; }
    // the plain value (kind plain), the local part (mailbox) and the domain
    // (the kinds with one); empty otherwise. Valid while the property lives
    std::string_view value() const;
    std::string_view local() const;
    std::string_view domain() const;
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
