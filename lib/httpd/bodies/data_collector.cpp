/*
 * Collects a request body into one string up to a byte maximum and hands it whole to the handler
 * at its end; a body growing past the maximum gets one 413 and is never submitted.
 */
#include "httpd/bodies/data_collector.h"

#include <memory>

namespace Zorvane::Httpd {

DataCollector::DataCollector(BodyRecipient *handler, const Header &header, size_t maximum)
    : _handler(handler), _header(header), _maximum(maximum)
{
    if (_header.hasContentLength()) {
        const auto length = static_cast<uint64_t>(_header.contentLength());
        // Reserves the smaller of announced length and maximum: 5000 announced with maximum 1000
        // reserves 1000.
        _data.reserve(length < _maximum ? length : _maximum);
    }
}

void DataCollector::onData(Connection *connection, const char *data, size_t size)
{
    if (_overflow) return;
    if (_data.size() + size > _maximum) {
        _overflow = true;
        _data = std::string();
        _handler->refuseBody(connection, _header.version().major(), _header.version().minor(), 413, "");
        return;
    }
    _data.append(data, size);
}

Collector *DataCollector::onCompleted(Connection *connection)
{
    const std::unique_ptr<DataCollector> self(this);
    if (_overflow) return nullptr;
    return _handler->onSubmit(connection, _header, _data.data(), _data.size());
}

void DataCollector::onAborted(Connection *) { delete this; }

}
