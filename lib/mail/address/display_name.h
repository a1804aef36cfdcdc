#pragma once
#include <string>

#include "mail/address/optional.h"
#include "mime/fields/encodable.h"

namespace Zorvane::Mime {

/**
 *  The display name of a mailbox or the name of a group: a phrase of words,
 *  quoted strings and RFC 2047 encoded words, kept decoded as UTF-8. Written
 *  as it is, as a quoted string, or as encoded words, whichever the name and
 *  the capabilities allow.
 */
class DisplayName : public Encodable
{
private:
    std::string _name;
    // where the first encoded word left as it was read stands in the name (npos for none): it and every encoded
    // word after it are written so again; a place, not a node, whatever a peer writes
    size_t _asReadFrom = std::string::npos;
    size_t _consumed = 0;
    // the longest run of non-white-space bytes measured while reading
    size_t _longest = 0;

    // whether the plain or quoted form may go through a word wrapper
    bool wrappable(const Capabilities &capabilities) const;
    size_t encodeWords(Filter::Result *result, size_t column, size_t width) const;
    size_t encodePlain(Filter::Result *result, bool persistent) const;
    // fills a name made empty, in place
    void read(const char *text, size_t length, const char *&fault);
    // the characters read would consume, and its fault, with no word
    // decoded: a reader learns whether the name is one before paying for it
    static size_t measure(const char *text, size_t length, const char *&fault);
    friend class Mailbox;
    friend class Target;

public:
    // the most bytes the encoded words of one name give: a word that would pass it stays as it was read
    static constexpr size_t longestDecoded = 998;

    DisplayName() = default;
    // reads from the start of the text, up to the first character that
    // cannot belong to a phrase; throws only what a broken quoted string,
    // comment or encoded word throws
    DisplayName(const char *text, size_t length);
    // the same without a throw: a broken quoted string or comment sets fault
    // to the error the other throws
    DisplayName(const char *text, size_t length, const char *&fault);
    // a name given by the program: white space runs become one space
    explicit DisplayName(const Internal &text);
    ~DisplayName() override = default;
    // moved when a reader builds it in place
    DisplayName(const DisplayName &) = default;
    DisplayName(DisplayName &&) = default;
    DisplayName &operator=(const DisplayName &) = default;
    DisplayName &operator=(DisplayName &&) = default;

    const std::string &name() const { return _name; }
    bool empty() const { return _name.empty(); }
    size_t consumed() const { return _consumed; }
    size_t longest() const { return _longest; }

    size_t encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const override;
    size_t encode(const Capabilities &capabilities, Filter::LineLength *result, bool persistent) const override;
    size_t encode(const Capabilities &capabilities, Filter::WordWrap *result, bool persistent) const override;
};

}
