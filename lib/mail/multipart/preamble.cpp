/*
 * Writes a preamble or an epilogue through Filter::ForceEnd, so that what is written ends with
 * CRLF; the capabilities play no part.
 */
#include "mail/multipart/preamble.h"

#include "filter/force_end.h"

namespace Zorvane::Mime {

namespace {

// the text, then whatever part of CRLF it does not end with
size_t writeEnded(const String &text, Filter::Result *result, bool persistent)
{
    if (text.empty()) return 0;
    // The ForceEnd is made for each call, so nothing it keeps carries over from one piece to the
    // next.
    Filter::ForceEnd end(result, "\r\n", 2);
    return end.process(text.data(), text.size(), persistent);
}

}

size_t Preamble::encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const
{
    (void)capabilities;
    return writeEnded(*this, result, persistent);
}

size_t Epilogue::encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const
{
    (void)capabilities;
    return writeEnded(*this, result, persistent);
}

}
