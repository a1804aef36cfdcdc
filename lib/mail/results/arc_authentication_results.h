#pragma once
#include "mail/results/authentication_results.h"

namespace Zorvane::Mime {

/**
 *  The instance prefix of an ARC-Authentication-Results value: "i=", the
 *  number and the semicolon.
 */
class ArcAuthenticationInstance
{
private:
    size_t _consumed = 0;
    int _instance = 0;

public:
    // throws "Arc-Authentication-Results header does not start with i", the
    // "missing " texts, the keyword errors and the "stoi" errors
    ArcAuthenticationInstance(const char *text, size_t length);
    explicit ArcAuthenticationInstance(int instance) : _instance(instance) {}
    virtual ~ArcAuthenticationInstance() = default;

    size_t consumed() const { return _consumed; }
    int instance() const { return _instance; }

    // the instance a value's prefix names, without a throw: false when the
    // constructor would refuse it (for a reader of many fields that only
    // sorts them by instance)
    static bool read(const char *text, size_t length, int &instance);
};

/**
 *  The value of an ARC-Authentication-Results field: the instance prefix,
 *  then an Authentication-Results value.
 */
class ArcAuthenticationResults : public ArcAuthenticationInstance, public AuthenticationResults
{
public:
    ArcAuthenticationResults(const char *text, size_t length, bool strict);
    ArcAuthenticationResults(int instance, AuthenticationResults results)
        : ArcAuthenticationInstance(instance), AuthenticationResults(std::move(results))
    {}
    ~ArcAuthenticationResults() override = default;

    using Encodable::encode;
    size_t encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const override;
    size_t encode(const Capabilities &capabilities, Filter::WordWrap *result, bool persistent) const override;
    size_t encode(const Capabilities &capabilities, Filter::LineLength *result, bool persistent) const override;
};

}
