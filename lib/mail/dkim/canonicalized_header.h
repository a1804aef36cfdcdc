#pragma once
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "filter/result.h"
#include "mail/dkim/header_fields.h"
#include "mail/dkim/header_index.h"
#include "mail/header/line.h"
#include "mime/fields/capabilities.h"

namespace Zorvane::Mime {

class Header;
class DkimSignature;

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
    // per name of the index: how many of its lines were taken; made at the
    // first name asked for that the header holds, and made larger when the
    // index gives a name beyond it
    std::unique_ptr<uint32_t[], void (*)(void *)> _taken{nullptr, std::free};
    size_t _takenSize = 0;
    // the name asked for last and where it led
    std::string _last;
    HeaderIndex::Places _lastFound;
    uint32_t *_lastTaken = nullptr;
    // the count of every name the header does not hold: it never grows
    uint32_t _absent = 0;

    // the places of the name's lines, bottom-up; _last... set for it
    void locate(std::string_view name);
    // how many lines of the name of the id were taken, the counts made larger when the index gives a name beyond them
    uint32_t &taken(size_t id);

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
    // the same for each of a few names in turn (at most HeaderIndex::fetched), looked up side by side
    void takePlaces(std::span<const std::string_view> names, std::span<size_t> places);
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
