#pragma once
#include <string>

#include "filter/result.h"

namespace Zorvane::Filter {

/**
 *  Sink that appends to a string kept by the user (not owned), which must
 *  outlive the sink.
 */
class String : public Result
{
private:
    std::string *_target;

public:
    explicit String(std::string *target) : _target(target) {}

    using Result::append;
    size_t append(const char *data, size_t size, bool persistent) override
    {
        (void)persistent;
        _target->append(data, size);
        return size;
    }
};

}
