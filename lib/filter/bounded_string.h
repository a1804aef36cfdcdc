#pragma once
#include <cstddef>
#include <string>

#include "filter/result.h"

namespace Zorvane::Filter {

/**
 *  Sink that appends to a string kept by the user (not owned) as long as
 *  what it was given stays within a limit: the first append that would pass
 *  it is dropped, as is every one after, and passed() tells so. A decoder
 *  writing into it checks passed() between blocks and stops, so that text
 *  which grows when decoded costs no more than the limit.
 */
class BoundedString : public Result
{
private:
    std::string *_target;
    size_t _room;
    bool _passed = false;

public:
    BoundedString(std::string *target, size_t limit) : _target(target), _room(limit) {}

    bool passed() const { return _passed; }
    // what may still be appended
    size_t room() const { return _room; }
    // more room, as more of the encoded text is read
    void widen(size_t more) { _room += more; }

    using Result::append;
    size_t append(const char *data, size_t size, bool persistent) override
    {
        (void)persistent;
        if (_passed || size > _room) {
            _passed = true;
            return 0;
        }
        _target->append(data, size);
        _room -= size;
        return size;
    }
};

}
