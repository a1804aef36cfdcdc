#pragma once
#include <cstdint>

#include "amqp/fields/meta_data.h"

namespace AMQP {

// A body with its properties, what a publisher hands to a channel. The
// body is not owned: it must stay valid until the publish operation that
// takes the envelope has returned.
class Envelope : public MetaData
{
public:
    Envelope(const char *body, uint64_t size) : _body(body), _bodySize(size) {}
    ~Envelope() override = default;

    const char *body() const { return _body; }
    uint64_t bodySize() const { return _bodySize; }

protected:
    void setBody(const char *body) { _body = body; }
    void setSize(uint64_t size) { _bodySize = size; }

private:
    const char *_body;
    uint64_t _bodySize;
};

}
