#pragma once
#include <thread>

namespace Zorvane::Toolbox {

/**
 *  Properties of one running thread, which must outlive this object.
 */
class ThreadProperties
{
private:
    std::thread &_thread;

public:
    explicit ThreadProperties(std::thread &thread) : _thread(thread) {}
    virtual ~ThreadProperties() = default;

    // true when the thread now bears the name (at most 15 characters);
    // false when refused or when pthread_setname_np is missing
    bool setName(const char *name);
};

}
