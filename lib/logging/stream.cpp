/*
 * Registers on construction and unregisters on destruction; each line is formatted with libev's
 * current time, then written and flushed.
 */
#include "logging/stream.h"

#include <ev.h>

namespace Zorvane::Logging {

Stream::Stream(Log &log, std::ostream &stream) : Listener(log, nullptr), _stream(&stream) { add(); }

Stream::~Stream() { remove(); }

void Stream::write(const priority &level, const std::string &text)
{
    _format.format(_line, level, text, ev_time());
    _stream->write(_line.data(), static_cast<std::streamsize>(_line.size()));
    _stream->flush();
}

}
