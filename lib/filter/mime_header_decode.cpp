#include "filter/mime_header_decode.h"

#include "filter/mime_word.h"

namespace Zorvane::Filter {

size_t MimeHeaderDecode::Decoder::process(const char *word, size_t length, bool persistent)
{
    MimeWord mime(word, length, persistent);
    size_t count = 0;
    if (_words > 0 && !(mime.encoded() && _encoded)) count += _next->append(" ", 1, true);
    count += mime.write(_charset.c_str(), _next);
    _words++;
    _encoded = mime.encoded();
    return count;
}

}
