#pragma once
#include <memory>
#include <string>
#include <vector>

#include "mime/fields/encodable.h"
#include "mime/fields/param.h"

namespace Zorvane::Mime {

/**
 *  The parameter list after the main value of a MIME field, with RFC 2231
 *  sections and charsets joined and decoded into UTF-8. Parsing is lenient
 *  and one pass: a parameter that does not parse is skipped up to the next
 *  semicolon at no exception, and sections are put in order once.
 *
 *  Parsed names point into the text, which must outlive the list and every
 *  parameter taken from it; values are copies. Names given to set are copied.
 */
class Params : public Encodable
{
private:
    std::vector<std::shared_ptr<Param>> _params;

public:
    Params() = default;
    // never throws for bad input
    Params(const char *text, size_t length, bool strict);
    Params(const std::string &text, bool strict) : Params(text.data(), text.size(), strict) {}
    // the list would point into a string that is about to go
    Params(std::string &&text, bool strict) = delete;
    ~Params() override = default;

    // whether the list read from the text would hold a parameter of that
    // name (ignoring case), told without making it: no parameter is made or
    // copied, whatever the list holds
    static bool holds(const char *text, size_t length, bool strict, const char *name);

    // the first parameter of that name (ignoring case), or null
    std::shared_ptr<Param> parameter(const char *name) const;
    // its value, or an empty string
    const std::string &get(const char *name) const;
    // replaces the value of the parameter of that name or appends a new one;
    // false for an invalid name or a null value
    bool set(const char *name, const std::string &value);
    bool set(const char *name, const char *value);

    size_t size() const { return _params.size(); }
    bool empty() const { return _params.empty(); }
    auto begin() const { return _params.begin(); }
    auto end() const { return _params.end(); }

    using Encodable::encode;
    size_t encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const override;
    size_t encode(const Capabilities &capabilities, Filter::LineLength *result, bool persistent) const override;
};

}
