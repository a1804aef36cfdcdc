#pragma once
#include <string>

#include "filter/filter.h"
#include "filter/memory.h"
#include "filter/merge.h"
#include "filter/newline_converter.h"
#include "filter/rtrim.h"
#include "mail/dkim/algorithm.h"

namespace Zorvane::Mime {

/**
 *  The canonical body collected in memory blocks; joined once when hashed.
 */
class CanonicalizedBody : public Filter::Result
{
private:
    Filter::Memory _memory;

public:
    CanonicalizedBody() = default;
    ~CanonicalizedBody() override = default;

    using Filter::Result::append;
    size_t append(const char *data, size_t size, bool persistent) override
    {
        return _memory.append(data, size, persistent);
    }

    size_t size() const { return _memory.size(); }
    // the bytes as one block (null when empty)
    const char *data() { return _memory.data(); }
};

/**
 *  The body canonicalization chain. Simple: line ends as CRLF, empty lines
 *  at the end dropped, exactly one CRLF at the end (an empty body becomes
 *  CRLF). Relaxed also makes every run of spaces and tabs one space and
 *  drops white space before each line end, and leaves an empty body empty.
 *
 *  The sink is not owned and must outlive the chain; the final CRLF reaches
 *  it when the chain is finished or destroyed.
 */
class CanonicalizeBody : public Zorvane::Filter::Filter
{
private:
    /**
     *  Holds a space back until it is known not to stand before a line end.
     */
    class LineEndSpace : public Zorvane::Filter::Filter
    {
    private:
        bool _pending = false;

    public:
        using Zorvane::Filter::Filter::Filter;
        using Zorvane::Filter::Filter::process;
        size_t process(const char *data, size_t size, bool persistent) override;
        void finish();
    };

    /**
     *  Adds CRLF at the end of the stream: always, or only when bytes went
     *  through.
     */
    class FinalLineEnd : public Zorvane::Filter::Filter
    {
    private:
        bool _always;
        bool _passed = false;
        bool _done = false;

    public:
        FinalLineEnd(Zorvane::Filter::Result *next, bool always) : Zorvane::Filter::Filter(next), _always(always) {}
        using Zorvane::Filter::Filter::process;
        size_t process(const char *data, size_t size, bool persistent) override;
        void finish();
    };

    // declared from the sink towards the front: destroyed front first
    FinalLineEnd _end;
    Zorvane::Filter::NewlineConverter _newlines;
    Zorvane::Filter::Rtrim _trailing;
    LineEndSpace _lineEnds;
    Zorvane::Filter::Merge _blanks;
    bool _relaxed;
    bool _finished = false;

public:
    CanonicalizeBody(Zorvane::Filter::Result *sink, bool relaxed);
    CanonicalizeBody(const CanonicalizeBody &) = delete;
    CanonicalizeBody &operator=(const CanonicalizeBody &) = delete;
    ~CanonicalizeBody() override { finish(); }

    using Zorvane::Filter::Filter::process;
    size_t process(const char *data, size_t size, bool persistent) override;
    // ends the stream: trailing line ends dropped, the final CRLF written; no
    // bytes may follow
    void finish();

    // the same canonical form of a body held whole in memory, in one pass
    static std::string text(const char *data, size_t size, bool relaxed);
};

/**
 *  The body hash: the digest of the first bytes of the canonical body as
 *  base64 text without line breaks.
 */
class BodyHash
{
private:
    std::string _value;

public:
    // the whole body
    BodyHash(CanonicalizedBody &body, const Algorithm &algorithm);
    // the first count bytes; a count beyond the body throws, so a hash never
    // covers bytes that are not there
    BodyHash(CanonicalizedBody &body, const Algorithm &algorithm, size_t count);
    // the first count bytes of a canonical body held as one block
    BodyHash(const char *data, size_t size, const Algorithm &algorithm, size_t count);
    virtual ~BodyHash() = default;
    const std::string &value() const { return _value; }
};

}
