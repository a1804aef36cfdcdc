#pragma once
#include <ostream>

#include "logging/line_format.h"
#include "logging/listener.h"

namespace Zorvane::Logging {

/**
 *  Writes each line in the log line format to an output stream (not owned;
 *  it must outlive the listener) and flushes it after every line.
 */
class Stream : public Listener
{
private:
    std::ostream *_stream;
    LineFormat _format;
    std::string _line;

public:
    Stream(Log &log, std::ostream &stream);
    ~Stream() override;

    void write(const priority &level, const std::string &text) override;
};

}
