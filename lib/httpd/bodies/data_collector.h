#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "httpd/bodies/body_recipient.h"
#include "httpd/bodies/collector.h"
#include "httpd/http/header.h"

namespace Zorvane::Httpd {

/**
 *  Keeps a request body as it is and hands it whole to the handler's
 *  onSubmit(connection, header, data, size). A body past the maximum is
 *  answered 413 once and the connection closed; what follows is ignored
 *  and the handler is not called with the cut body.
 */
class DataCollector : public Collector
{
private:
    BodyRecipient *_handler;
    Header _header;
    std::string _data;
    uint64_t _maximum;
    bool _overflow = false;

public:
    // copies the head; reserves room for the announced length (up to the maximum)
    DataCollector(BodyRecipient *handler, const Header &header, size_t maximum);
    ~DataCollector() override = default;

    void onData(Connection *connection, const char *data, size_t size) override;
    Collector *onCompleted(Connection *connection) override;
    void onAborted(Connection *connection) override;

    const std::string &data() const { return _data; }
};

}
