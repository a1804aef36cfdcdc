#pragma once
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "filter/result.h"
#include "mail/dkim/header_fields.h"
#include "mime/fields/capabilities.h"

namespace Zorvane::Mime {

class Header;
class Line;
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

    const std::string &text() const { return _text; }
    size_t count() const { return _count; }
    const DkimHeaderFields &names() const { return _names; }
};

/**
 *  Where the lines of a header stand: by name (lower-cased), bottom-up, and
 *  by the address of their value. Made in one walk of the header, so that
 *  the many checks of one message find their fields without walking it
 *  again. The header is not owned, must outlive the index and must not be
 *  edited while it is used.
 */
class HeaderIndex
{
private:
    std::unordered_map<std::string, std::vector<size_t>> _names;
    std::unordered_map<const char *, size_t> _values;

public:
    explicit HeaderIndex(const Header &header);
    virtual ~HeaderIndex() = default;

    // the places of the lines of a lower-cased name, bottom-up; null for none
    const std::vector<size_t> *positions(const std::string &name) const;
    // the place of the line whose value starts at the address, or npos
    size_t line(const char *value) const;
};

/**
 *  Fields of a header taken by name from the bottom up: each request for a
 *  name gives the next instance above the one given before. The lines of
 *  the names it will be asked for are found in one walk of the header when
 *  it is made, so that a list of many names costs no walk per name. The
 *  header is not owned and must outlive this view.
 */
class ShrinkingHeader
{
private:
    // one name asked for (lower-cased), where its lines stand bottom-up, and how many were taken
    struct Name
    {
        std::string name;
        std::vector<size_t> positions;
        // the places taken from: positions, or those of an index
        const std::vector<size_t> *found = nullptr;
        size_t taken = 0;
    };

    const Header &_header;
    // sorted by name, each name once
    std::vector<Name> _names;

    // _names made from the names asked for
    void prepare(const std::vector<std::string> &names);
    // the index of the name in _names, or _names.size()
    size_t locate(std::string_view name) const;

public:
    // the names are those that take() and count() will be asked for
    ShrinkingHeader(const Header &header, const std::vector<std::string> &names);
    // the same with the places of the names from an index of the header,
    // which must outlive this view: costs only what the names cost
    ShrinkingHeader(const Header &header, const HeaderIndex &index, const std::vector<std::string> &names);
    virtual ~ShrinkingHeader() = default;

    // the next instance from the bottom, or null when none is left or the
    // name was not among those given
    const Line *take(std::string_view name);
    // how many lines of the name the header holds (a name given)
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
    const std::string &text() const { return _text; }
};

}
