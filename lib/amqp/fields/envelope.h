#pragma once
#include <cstdint>
#include <memory>
#include <utility>

#include "amqp/fields/body_pieces.h"
#include "amqp/fields/meta_data.h"

namespace AMQP {

// A body with its properties, what a publisher hands to a channel. The
// body is not owned: it must stay valid until the publish operation that
// takes the envelope has returned, unless an owner is shared with it: then
// a large body may be written from where it lies as the socket drains, the
// owner kept until it is out. A shared body may also be a few pieces that go
// out as one body (BodyPieces), none of them copied when it is large.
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
    // The body is the pieces' concatenation, which owner keeps alive; body()
    // is then null unless there is one piece.
    void share(std::shared_ptr<const void> owner, const BodyPieces &pieces)
    {
        _owner = std::move(owner);
        _pieces = pieces;
        _body = pieces.count() == 1 ? pieces[0].data : nullptr;
        _bodySize = pieces.size();
    }
    // the body as pieces: those shared, else the one span of body()
    BodyPieces pieces() const { return _pieces.count() > 0 ? _pieces : BodyPieces(_body, _bodySize); }

protected:
    void setBody(const char *body)
    {
        _body = body;
        _pieces = BodyPieces();
    }
    void setSize(uint64_t size)
    {
        _bodySize = size;
        _pieces = BodyPieces();
    }

private:
    const char *_body;
    uint64_t _bodySize;
    std::shared_ptr<const void> _owner;
    // set only by a share() of pieces
    BodyPieces _pieces;
};

}
