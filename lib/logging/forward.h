#pragma once
#include "logging/listener.h"

namespace Zorvane::Logging {

/**
 *  Hands the lines of one log to another, each as prefix and text with its
 *  priority, when the priority reaches the target's. Neither log is owned;
 *  the prefix is not copied and must live as long as the forward. A log must
 *  not forward into itself.
 */
class Forward : public Listener
{
private:
    Log *_target;
    const char *_prefix;

public:
    Forward(Log &source, Log &target, const char *prefix);
    ~Forward() override;

    void write(const priority &level, const std::string &text) override;
};

}
