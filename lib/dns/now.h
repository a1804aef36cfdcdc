#pragma once
#include <ctime>

namespace DNS {

/**
 *  The time of construction in seconds. Deadlines use the monotonic clock,
 *  so a change of the wall clock neither fires nor delays them.
 */
class Now
{
private:
    double _seconds;

public:
    Now()
    {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        _seconds = double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
    }

    operator double() const { return _seconds; }
};

}
