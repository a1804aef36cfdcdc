/*
 * Splits a shared text around a replaced span into pieces for publishing, or copies those pieces
 * into one string.
 */
#include "vestrel/published_text.h"

AMQP::BodyPieces PublishedText::pieces() const
{
    if (_middle.empty() && _removed == 0) return AMQP::BodyPieces(_text->data(), _text->size());
    // With at 10 and removed 2, the third piece starts at 12.
    const size_t rest = _at + _removed;
    return AMQP::BodyPieces{
        {_text->data(), _at}, {_middle.data(), _middle.size()}, {_text->data() + rest, _text->size() - rest}};
}

std::string PublishedText::whole() const
{
    std::string whole;
    whole.reserve(static_cast<size_t>(size()));
    for (const AMQP::BodyPieces::Piece &piece : pieces()) whole.append(piece.data, static_cast<size_t>(piece.size));
    return whole;
}
