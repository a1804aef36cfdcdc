#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "filter/result.h"
#include "mail/dkim/header_fields.h"
#include "mail/header/line.h"
#include "mime/fields/capabilities.h"

namespace Zorvane::Mime {

class Header;
class DkimSignature;
class HeaderIndex;

/**
 *  The header text that a signature's header hash covers: the selected
 *  fields, each in simple or relaxed form, separated by CRLF, with no CRLF
 *  after the last. Owns its text and the list of the names written.
 */
class CanonicalizedHeader
{
public:
    /**
     *  Relaxed form of one field, appended to a string (not owned): the name
     *  lower-cased, no white space around the colon, white-space runs of the
     *  value as one space, none at its start or end (folds unfolded).
     */
    class Relaxed : public Filter::Result
    {
    private:
        enum State { name, colon, value, blank };
        State _state = name;
        std::string *_target;

    public:
        explicit Relaxed(std::string *target) : _target(target) {}
        ~Relaxed() override = default;

        using Filter::Result::append;
        size_t append(const char *data, size_t size, bool persistent) override;
    };

private:
    Capabilities _capabilities;
    size_t _count = 0;
    std::string _text;
    bool _simple;
    DkimHeaderFields _names;

    // the signature's field of that line
    void addSignature(const Line &line);

public:
    CanonicalizedHeader(const Capabilities &capabilities, bool simple) : _capabilities(capabilities), _simple(simple) {}
    virtual ~CanonicalizedHeader() = default;

    // the canonical form of one field, as its own writer writes it, appended to out
    static void form(const Line &line, const Capabilities &capabilities, bool simple, std::string &out);

    // one field as its own writer writes it
    void add(const Line &line);
    // the fields of the list taken bottom-up from the header; a name the
    // header does not hold (again) adds nothing
    void add(const Header &header, const DkimHeaderFields &fields);
    // the signature's own field as found in the header, its b= value removed
    // and all else as written; false when the header does not hold that field
    bool addSignature(const Header &header, const DkimSignature &signature);
    // the same, the field found through the header's index when the
    // signature was read from it, without a walk of the header
    bool addSignature(const Header &header, const HeaderIndex &index, const DkimSignature &signature);

    const std::string &text() const & { return _text; }
    // the text itself, from a header that is done with
    std::string text() && { return std::move(_text); }
    size_t count() const { return _count; }
    const DkimHeaderFields &names() const { return _names; }
};

/**
 *  Where the lines of a header stand: by name (lower-cased), bottom-up, and
 *  for the names asked for, by the address or the text of their value. Made
 *  in one walk of the header, so that
 *  the many checks of one message find their fields without walking it
 *  again. The header is not owned, must outlive the index and must not be
 *  edited while it is used.
 */
class HeaderIndex
{
public:
    // places of lines, 4 bytes each: a header of millions of fields of one
    // name costs a few times its size, and no header holds 2^32 fields
    using Places = std::vector<uint32_t>;

private:
    const Header &_header;
    std::unordered_map<std::string, Places> _names;
    // per lower-cased name asked for by address: the line of each value address
    mutable std::unordered_map<std::string, std::unordered_map<const char *, size_t>> _origins;
    // per lower-cased name asked for by text: the topmost line of each value text
    mutable std::unordered_map<std::string, std::unordered_map<std::string_view, size_t>> _texts;

public:
    explicit HeaderIndex(const Header &header);
    virtual ~HeaderIndex() = default;

    // the places of the lines of a lower-cased name, bottom-up; null for none
    const Places *positions(const std::string &name) const;
    // the place of the line of the lower-cased name whose value starts at
    // the address, or npos; the lines of a name are read once, when first asked
    size_t line(const std::string &name, const char *value) const;
    // the place of the topmost line of the lower-cased name whose value is
    // the text, or npos; the lines of a name are read once, when first asked
    size_t line(const std::string &name, std::string_view value) const;
};

/**
 *  Fields of a header taken by name from the bottom up: each request for a
 *  name gives the next instance above the one given before. The places of
 *  the lines come from an index of the header, so that a list of many names
 *  costs no walk per name, and a name asked for more often than the header
 *  holds it, or never held, costs one look-up (none when it repeats the
 *  name asked for just before). The header is not owned and must outlive
 *  this view.
 */
class ShrinkingHeader
{
private:
    const Header &_header;
    // an index made here when none was given
    std::unique_ptr<HeaderIndex> _own;
    const HeaderIndex &_index;
    // per name of the header asked for: how many of its lines were taken
    std::unordered_map<const HeaderIndex::Places *, size_t> _taken;
    // the name asked for last, lower-cased, and where it led
    std::string _last;
    const HeaderIndex::Places *_lastFound = nullptr;
    size_t *_lastTaken = nullptr;
    // the count of every name the header does not hold: it never grows
    size_t _absent = 0;

    // the places of the name's lines, bottom-up, or null; _last... set for it
    void locate(std::string_view name);

public:
    // an index of the header is made here (one walk of the header)
    explicit ShrinkingHeader(const Header &header);
    // the places of the names from an index of the header, which must
    // outlive this view: costs only what the names cost
    ShrinkingHeader(const Header &header, const HeaderIndex &index);
    virtual ~ShrinkingHeader() = default;

    // the next instance from the bottom, or null when none is left
    std::optional<Line> take(std::string_view name);
    // the place of that instance in the header, or npos
    size_t takePlace(std::string_view name);
    // how many lines of the name the header holds
    size_t count(std::string_view name) const;
};

/**
 *  A signature field value with the value of its b= tag removed; all else,
 *  white space included, stays as written.
 */
class NakedSignature
{
private:
    std::string _text;

public:
    NakedSignature(const char *text, size_t length);
    virtual ~NakedSignature() = default;
    // the same text appended to out
    static void append(const char *text, size_t length, std::string &out);
    const std::string &text() const & { return _text; }
    // the text itself, from a header that is done with
    std::string text() && { return std::move(_text); }
};

}
