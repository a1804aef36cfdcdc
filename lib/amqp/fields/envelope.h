#pragma once
#include <cstdint>
#include <memory>
#include <utility>

#include "amqp/fields/meta_data.h"

namespace AMQP {

// A body with its properties, what a publisher hands to a channel. The
// body is not owned: it must stay valid until the publish operation that
// takes the envelope has returned, unless an owner is shared with it: then
// a large body may be written from where it lies as the socket drains, the
// owner kept until it is out.
class Envelope : public MetaData
{
public:
    Envelope(const char *body, uint64_t size) : _body(body), _bodySize(size) {}
    ~Envelope() override = default;

    const char *body() const { return _body; }
    uint64_t bodySize() const { return _bodySize; }
    // Keeps the body alive; set only when owner holds the bytes body() points at.
    void share(std::shared_ptr<const void> owner) { _owner = std::move(owner); }
    const std::shared_ptr<const void> &owner() const { return _owner; }

protected:
    void setBody(const char *body) { _body = body; }
    void setSize(uint64_t size) { _bodySize = size; }

private:
    const char *_body;
    uint64_t _bodySize;
    std::shared_ptr<const void> _owner;
};

}
