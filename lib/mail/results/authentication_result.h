#pragma once
#include <functional>
#include <string>
#include <vector>

#include "mail/results/authentication_property.h"
#include "mime/fields/encodable.h"

namespace Zorvane::Mime {

/**
 *  One result of an Authentication-Results value: "; method[/version]=result",
 *  an optional reason and properties. A value object.
 */
class AuthenticationResult : public Encodable
{
private:
    size_t _consumed = 0;
    std::string _method;
    int _version = 1;
    std::string _result;
    std::string _reason;
    std::vector<AuthenticationProperty> _properties;

    size_t readReason(const char *text, size_t length, size_t at);
    size_t readProperties(const char *text, size_t length, size_t at, bool strict);
    // reads the properties from at on, each to found; returns where they end
    static size_t eachProperty(const char *text, size_t length, size_t at, bool strict,
                               const std::function<void(AuthenticationProperty &)> &found);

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
    // (ignoring case), or empty_string()
    const std::string &operator[](const char *name) const;

    size_t consumed() const { return _consumed; }
    const std::string &method() const { return _method; }
    int version() const { return _version; }
    const std::string &result() const { return _result; }
    const std::string &reason() const { return _reason; }
    const std::vector<AuthenticationProperty> &properties() const { return _properties; }

    // an empty reason is no reason; control characters are written as spaces
    void reason(std::string reason) { _reason = std::move(reason); }
    void add(AuthenticationProperty property) { _properties.push_back(std::move(property)); }
    // replaces the first property of the same ptype and name (ignoring case), else adds it
    void set(AuthenticationProperty property);

    using Encodable::encode;
    size_t encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const override;
    size_t encode(const Capabilities &capabilities, Filter::LineLength *result, bool persistent) const override;
    size_t encode(const Capabilities &capabilities, Filter::WordWrap *result, bool persistent) const override;
};

}
