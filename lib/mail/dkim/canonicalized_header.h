#pragma once
#include "filter/result.h"
#include "mail/dkim/header_fields.h"
#include "mime/fields/capabilities.h"
#include <map>
#include <string>

namespace Zorvane::Mime {

class Header;
class Line;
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

public:
    CanonicalizedHeader(const Capabilities &capabilities, bool simple) : _capabilities(capabilities), _simple(simple) {}
    virtual ~CanonicalizedHeader() = default;

    // one field as its own writer writes it
    void add(const Line &line);
    // the fields of the list taken bottom-up from the header; a name the
    // header does not hold (again) adds nothing
    void add(const Header &header, const DkimHeaderFields &fields);
    // the signature's own field as found in the header, its b= value removed
    // and all else as written; false when the header does not hold that field
    bool addSignature(const Header &header, const DkimSignature &signature);

    const std::string &text() const { return _text; }
    size_t count() const { return _count; }
    const DkimHeaderFields &names() const { return _names; }
};

/**
 *  Fields of a header taken by name from the bottom up: each request for a
 *  name gives the next instance above the one given before. The header is
 *  not owned and must outlive this view.
 */
class ShrinkingHeader
{
private:
    const Header &_header;
    // names lower-cased, and how many instances of each were taken
    std::map<std::string, size_t> _taken;

public:
    explicit ShrinkingHeader(const Header &header) : _header(header) {}
    virtual ~ShrinkingHeader() = default;

    // the next instance from the bottom, or null when none is left
    const Line *take(const std::string &name);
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
