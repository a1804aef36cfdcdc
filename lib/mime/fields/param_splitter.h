#pragma once
#include "filter/filter.h"
#include "filter/rfc2231.h"
#include "mime/fields/formatting.h"

namespace Zorvane::Mime {

/**
 *  Writes the value of one parameter after its name: as a token, a quoted
 *  string or in the RFC 2231 form in UTF-8, split into numbered sections on
 *  lines of their own when it does not fit in one. Lives for one parameter;
 *  the next element and the name are not owned.
 */
class ParamSplitter : public Filter::Filter
{
public:
    enum class Mode { token, quoted, extended };

private:
    const char *_name;
    size_t _nameLength;
    Formatting _formatting;
    Mode _mode;
    size_t _limit;
    bool _split;
    unsigned _section = 0;
    size_t _column = 0;
    // the flag for the name's bytes
    bool _persistent;
    bool _finished = false;
    ::Zorvane::Filter::Rfc2231 _rfc2231;

    size_t header();
    size_t run(const char *data, size_t size, bool persistent);

public:
    // the mode a value is written in
    static Mode mode(const Formatting &formatting);
    // the columns a byte takes in a mode
    static size_t width(Mode mode, char c);

    // writes name=value whole into a sink, on lines of the limit's length;
    // persistent: the flag for the bytes of the name and the value
    static size_t write(Result *next, const char *name, size_t nameLength, const char *value, size_t valueLength,
                        size_t limit, bool persistent);

    // limit: the line length; split: whether the value takes more than one section
    ParamSplitter(Result *next, const char *name, size_t nameLength, const Formatting &formatting, size_t limit,
                  bool split, bool persistent);
    ParamSplitter(const ParamSplitter &) = delete;
    ParamSplitter &operator=(const ParamSplitter &) = delete;
    ~ParamSplitter() override;

    // writes the fold of a split value and the first header
    size_t start();
    // writes the closing quote of a quoted value
    size_t finish();

    using Filter::process;
    size_t process(const char *data, size_t size, bool persistent) override;
};

}
