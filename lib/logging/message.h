#pragma once
#include <string>

namespace Zorvane::Logging {

// the priority of a line: 0 information, 1 warning, 2 critical; any other
// value is written as information; a higher number is more severe
using priority = int;

/**
 *  One queued line: its priority and its text (moved in from the producer).
 */
struct Message
{
    priority level;
    std::string text;
};

/**
 *  Writes one line to a destination.
 */
class Writer
{
public:
    virtual void write(const priority &level, const std::string &text) = 0;

protected:
    ~Writer() = default;
};

/**
 *  May change, drop or repeat a line, and passes what it keeps to the
 *  writer's write.
 */
class Preprocessor
{
public:
    virtual void preprocess(Writer *writer, const priority &level, const std::string &text) = 0;

protected:
    ~Preprocessor() = default;
};

}
