#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace AMQP {

// A body told as a few spans that go out as one: what a publisher has when
// the text it publishes is a large one with a small part put in its midst.
// Frames are cut from the spans' concatenation, a frame may span two of
// them. Plain data; the bytes are not owned.
class BodyPieces
{
public:
    struct Piece
    {
        const char *data = nullptr;
        uint64_t size = 0;
    };
    // the most spans one body is made of
    static constexpr size_t most = 3;

    BodyPieces() = default;
    BodyPieces(const char *data, uint64_t size) { add(data, size); }
    // at most `most` pieces; empty ones are left out. More is a caller's
    // error, and what is past the most is left out too.
    BodyPieces(std::initializer_list<Piece> pieces)
    {
        for (const Piece &piece : pieces) add(piece.data, piece.size);
    }

    size_t count() const { return _count; }
    const Piece &operator[](size_t index) const { return _pieces[index]; }
    const Piece *begin() const { return _pieces.data(); }
    const Piece *end() const { return _pieces.data() + _count; }
    uint64_t size() const { return _size; }

    // Calls visit(data, length) for each stretch, in order, of the bytes
    // [offset, offset + size) of the concatenation; gives back how many of
    // them lie within the body.
    template <typename Visit> uint64_t visit(uint64_t offset, uint64_t size, Visit &&visit) const
    {
        uint64_t visited = 0;
        for (const Piece &piece : *this) {
            if (size == 0) break;
            if (offset >= piece.size) {
                offset -= piece.size;
                continue;
            }
            const uint64_t length = std::min(piece.size - offset, size);
            visit(piece.data + offset, length);
            visited += length;
            size -= length;
            offset = 0;
        }
        return visited;
    }

private:
    void add(const char *data, uint64_t size)
    {
        if (size == 0 || _count == most) return;
        _pieces[_count++] = Piece{data, size};
        _size += size;
    }

    std::array<Piece, most> _pieces{};
    size_t _count = 0;
    uint64_t _size = 0;
};

}
