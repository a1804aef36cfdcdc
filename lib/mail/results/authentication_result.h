#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mail/results/authentication_properties.h"
#include "mail/results/authentication_property.h"
#include "mime/fields/encodable.h"

namespace Zorvane::Mime {

/**
 *  One result of an Authentication-Results value: "; method[/version]=result",
 *  an optional reason and properties. A value object. The properties read
 *  are positions in the text that the results of one field value share
 *  (a copy of a result keeps that whole text); those added are kept whole.
 */
class AuthenticationResult : public Encodable
{
private:
    size_t _consumed = 0;
    std::string _method;
    int _version = 1;
    std::string _result;
    std::string _reason;
    // the properties read: _read of them from the _first of the text's list
    std::shared_ptr<const AuthenticationText> _text;
    size_t _first = 0;
    size_t _read = 0;
    // the properties added, after those read
    std::vector<AuthenticationProperty> _properties;

    // reads up to the properties; returns where they start, or npos with
    // fault set to what is wrong (a broken comment or quoted string still
    // throws: it ends the reading). A lenient reading skips a broken result
    // without a throw, however many the value holds
    size_t readHead(const char *text, size_t length, const char *&fault);
    size_t readReason(const char *text, size_t length, size_t at, const char *&fault);
    // reads the properties of the text from at on, adding their positions to
    // its list; returns where they end. A broken property under strict is
    // told in fault, not thrown: a writer of many fields reads them strictly
    static size_t readProperties(AuthenticationText &text, size_t at, bool strict, const char *&fault);
    // the properties read made whole, so that they can be changed
    void own();

    friend class AuthenticationResults;
    friend class AuthenticationResultList;
    // reads the result at the position of the text, adding the positions of
    // its properties to the text's list (the result does not keep the text)
    AuthenticationResult(AuthenticationText &text, size_t at, bool strict);
    // the same, a broken head or (strict) property told in fault instead of thrown
    AuthenticationResult(AuthenticationText &text, size_t at, bool strict, const char *&fault);
    // the result of the index read before: its head read again, its properties made on demand
    AuthenticationResult(std::shared_ptr<const AuthenticationText> text, size_t index);

public:
    // reads a result that starts with its semicolon; throws the reader errors
    // or the bare text "malformed authentication result" (strict only)
    AuthenticationResult(const char *text, size_t length, bool strict);
    // method and result must be keywords (else std::invalid_argument)
    AuthenticationResult(const char *method, const char *result);
    // moved, not copied, as the vectors that hold them grow
    AuthenticationResult(const AuthenticationResult &) = default;
    AuthenticationResult(AuthenticationResult &&) noexcept = default;
    AuthenticationResult &operator=(const AuthenticationResult &) = default;
    AuthenticationResult &operator=(AuthenticationResult &&) noexcept = default;
    ~AuthenticationResult() override = default;

    // the printable value of the first property named "ptype.property"
    // (ignoring case), or an empty text
    std::string operator[](const char *name) const;

    size_t consumed() const { return _consumed; }
    const std::string &method() const { return _method; }
    int version() const { return _version; }
    const std::string &result() const { return _result; }
    const std::string &reason() const { return _reason; }
    // valid while this result lives unchanged
    AuthenticationProperties properties() const { return {_text.get(), _first, _read, _properties}; }

    // an empty reason is no reason; control characters are written as spaces.
    // Kept in the room the last reason took: a count told again and again costs no block
    void reason(std::string_view reason) { _reason.assign(reason); }
    void add(AuthenticationProperty property) { _properties.push_back(std::move(property)); }
    // replaces the first property of the same ptype and name (ignoring case), else adds it
    void set(AuthenticationProperty property);

    using Encodable::encode;
    size_t encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const override;
    size_t encode(const Capabilities &capabilities, Filter::LineLength *result, bool persistent) const override;
    size_t encode(const Capabilities &capabilities, Filter::WordWrap *result, bool persistent) const override;
};

}
