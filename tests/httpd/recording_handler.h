/*
 * A test handler that records what each submit brings (the parsed variables or the raw body, and
 * the target resource) and returns whatever collector the test left in pending; beside it, a
 * request head parsed from its own text.
 */
#pragma once
#include <map>
#include <optional>
#include <string>

#include "httpd/bodies/collector.h"
#include "httpd/bodies/variables.h"
#include "httpd/http/header.h"
#include "httpd/server/connection.h"
#include "httpd/server/handler.h"

namespace HttpdTest {

// a handler that keeps what the collectors submit
class RecordingHandler : public Zorvane::Httpd::Handler
{
public:
    int submits = 0;
    // Set only by the variables overload; each call replaces the earlier value.
    std::optional<std::map<std::string, std::string>> variables;
    // Set only by the raw-body overload, so the test can tell which path the server took.
    std::optional<std::string> data;
    std::string target;
    // Returned by both overloads; null unless the test sets a collector to receive more.
    Zorvane::Httpd::Collector *pending = nullptr;

    Zorvane::Httpd::Collector *onSubmit(Zorvane::Httpd::Connection *, const Zorvane::Httpd::Header &header,
                                        const Zorvane::Httpd::Variables &submitted) override
    {
        ++submits;
        variables = submitted.values();
        target = header.resource().str();
        return pending;
    }

    Zorvane::Httpd::Collector *onSubmit(Zorvane::Httpd::Connection *, const Zorvane::Httpd::Header &header,
                                        const char *bytes, size_t size) override
    {
        ++submits;
        data = std::string(bytes, size);
        target = header.resource().str();
        return pending;
    }
};

// a request head parsed from its own text
struct Request
{
    std::string text;
    Zorvane::Httpd::Header header;
    // text is declared before header, so it is built first and header parses its finished bytes.
    explicit Request(std::string head) : text(std::move(head)), header(text.data(), text.size()) {}
};

}
