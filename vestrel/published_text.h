#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "amqp/fields/body_pieces.h"

/**
 *  The text an instruction is published as: its document's text as the
 *  read made it, with this attempt's result joined to "results" when it
 *  has one. The document's text is shared, never copied; only the small
 *  middle (the result and what joins it) is this object's own. Published
 *  as three pieces, text[0, at), the middle and text[at + removed, end),
 *  with this object as their owner: a publication that outlives the
 *  instruction keeps the text and nothing else. Plain data; any thread.
 */
class PublishedText
{
private:
    std::shared_ptr<const std::string> _text;
    size_t _at = 0;
    size_t _removed = 0;
    std::string _middle;

public:
    /** the text unchanged */
    explicit PublishedText(std::shared_ptr<const std::string> text) : _text(std::move(text)) {}
    /** text[0, at) + middle + text[at + removed, end); the place must lie within the text */
    PublishedText(std::shared_ptr<const std::string> text, size_t at, size_t removed, std::string middle)
        : _text(std::move(text)), _at(at), _removed(removed), _middle(std::move(middle))
    {}

    /** the three pieces, kept alive by this object */
    AMQP::BodyPieces pieces() const;
    uint64_t size() const { return _text->size() - _removed + _middle.size(); }
    /** the whole text, made by a copy: for small texts and tests only */
    std::string whole() const;
};
