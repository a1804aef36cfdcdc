#pragma once
#include <utility>

#include "mail/header/line.h"
#include "mail/header/string.h"

namespace Zorvane::Mime {

class Header;

/**
 *  A position in a Header with an optional name filter (a view: the name's
 *  text must outlive the iterator). Valid while its index is below the
 *  Header's size; every edit that inserts, removes or reorders lines changes
 *  what an index designates, and an iterator must not outlive its Header.
 *  The accessors do not check validity.
 */
class HeaderPosition : public Encodable
{
protected:
    const Header *_header = nullptr;
    uint64_t _index = 0;
    String _filter;
    // counts from the bottom
    bool _reverse = false;

    HeaderPosition(const Header *header, uint64_t index, const String &filter, bool reverse)
        : _header(header), _index(index), _filter(filter), _reverse(reverse)
    {}
    void advance();

public:
    ~HeaderPosition() override = default;
    const Header *header() const { return _header; }
    uint64_t index() const { return _index; }
    const String &filter() const { return _filter; }
    bool valid() const;
    // the line's index counted from the top
    size_t position() const;
    /** the line made for operator->, which lives as long as the expression */
    class Arrow
    {
    private:
        Line _line;

    public:
        explicit Arrow(Line line) : _line(std::move(line)) {}
        const Line *operator->() const { return &_line; }
    };

    // the line, made when asked for (see Line)
    Line operator*() const;
    Arrow operator->() const { return Arrow(**this); }
    Line line() const { return **this; }
    Key key() const { return (**this).key(); }
    Value value() const { return (**this).value(); }
    // the same Header and the same index, or both invalid
    bool operator==(const HeaderPosition &other) const;

    using Encodable::encode;
    size_t encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const override;
};

/**
 *  Walks a Header from the top.
 */
class HeaderIterator : public HeaderPosition
{
public:
    HeaderIterator(const Header *header, uint64_t index, const String &filter = String())
        : HeaderPosition(header, index, filter, false)
    {}
    ~HeaderIterator() override = default;
    // the next line, past lines of other names when there is a filter
    HeaderIterator &operator++()
    {
        advance();
        return *this;
    }
    HeaderIterator operator++(int)
    {
        HeaderIterator old = *this;
        if (valid()) advance();
        return old;
    }
};

/**
 *  Walks a Header from the bottom: index 0 is the last line.
 */
class ReverseHeaderIterator : public HeaderPosition
{
public:
    ReverseHeaderIterator(const Header *header, uint64_t index, const String &filter = String())
        : HeaderPosition(header, index, filter, true)
    {}
    ~ReverseHeaderIterator() override = default;
    // the line above, past lines of other names when there is a filter
    ReverseHeaderIterator &operator++()
    {
        advance();
        return *this;
    }
    ReverseHeaderIterator operator++(int)
    {
        ReverseHeaderIterator old = *this;
        if (valid()) advance();
        return old;
    }
};

}
