#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "httpd/bodies/body_recipient.h"
#include "httpd/bodies/collector.h"
#include "httpd/bodies/variables.h"
#include "httpd/http/header.h"

namespace Zorvane::Httpd {

/**
 *  Decodes a URL-encoded form body into Variables as its pieces arrive and
 *  hands them to the handler's onSubmit(connection, header, variables).
 *  The body is capped at `maximum` bytes in total, however it is framed:
 *  past it the request is answered 413 once and the connection closed;
 *  what follows is ignored and the handler is not called with a cut form.
 */
class FormCollector : public Collector
{
public:
    static constexpr uint64_t maximum = 10485760;

private:
    BodyRecipient *_handler;
    Header _header;
    Variables _variables;
    // the bytes of the variable that is not yet complete
    std::string _held;
    uint64_t _overflow = 0;
    uint64_t _received = 0;

public:
    FormCollector(BodyRecipient *handler, const Header &header);
    ~FormCollector() override = default;

    void onData(Connection *connection, const char *data, size_t size) override;
    Collector *onCompleted(Connection *connection) override;
    void onAborted(Connection *connection) override;

    const Variables &variables() const { return _variables; }
};

}
