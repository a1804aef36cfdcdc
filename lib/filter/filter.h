#pragma once
#include <cstring>

#include "filter/result.h"

namespace Zorvane::Filter {

/**
 *  A chain element that transforms the bytes it takes and passes its output
 *  to the next element. The next element is not owned: a chain is built from
 *  the sink towards the front and destroyed from the front towards the sink,
 *  because a filter's destructor may still write into its next element.
 */
class Filter : public Result
{
protected:
    Result *_next;

public:
    explicit Filter(Result *next) : _next(next) {}

    using Result::append;
    size_t append(const char *data, size_t size, bool persistent) override { return process(data, size, persistent); }
    size_t flush() override { return _next->flush(); }

    // the transformation; the base passes the block on unchanged
    virtual size_t process(const char *data, size_t size, bool persistent)
    {
        return _next->append(data, size, persistent);
    }
    virtual size_t process(const char *text, bool persistent) { return process(text, std::strlen(text), persistent); }
    // a string's bytes never outlive it, so it cannot be passed as persistent
    size_t process(const std::string &data, bool persistent) = delete;
    virtual size_t process(const std::string &data) { return process(data.data(), data.size(), false); }
    virtual size_t process(std::istream &stream);
};

}
