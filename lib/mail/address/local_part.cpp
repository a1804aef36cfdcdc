#include "mail/address/local_part.h"

#include <cstring>
#include <stdexcept>
#include <string_view>

#include "filter/mime_header_decode.h"
#include "filter/string.h"
#include "mime/fields/atom.h"
#include "mime/fields/quoted_string.h"

namespace Zorvane::Mime {

namespace {

// an atom's text decoded as RFC 2047 header text into the value
void appendDecoded(std::string &value, const char *data, size_t length)
{
    // only a word that holds "=?" can be an encoded word
    if (std::string_view(data, length).find("=?") == std::string_view::npos) {
        value.append(data, length);
        return;
    }
    std::string decoded;
    {
        Filter::String sink(&decoded);
        Filter::MimeHeaderDecode decoder("utf-8", &sink);
        decoder.process(data, length, false);
        decoder.flush();
    }
    // a line break or NUL hidden in an encoded word would end the field when
    // the address is written in UTF-8
    if (decoded.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        throw std::runtime_error("invalid local part");
    value += decoded;
}

}

LocalPart::LocalPart(const char *text, size_t length)
{
    if (length == 0) throw std::runtime_error("empty local part");
    size_t position = 0;
    while (true) {
        if (text[position] == '"') {
            QuotedString quoted(text + position, length - position);
            if (quoted.value().empty()) break;
            _value += quoted.value();
            position += quoted.size();
            if (quoted.eightbit()) _eightbit = true;
        } else {
            Atom atom(text + position, length - position, true);
            if (atom.size() == 0) throw std::runtime_error("invalid local part");
            position += atom.size();
            if (atom.ascii()) {
                appendDecoded(_value, atom.data(), atom.length());
            } else {
                _value.append(atom.data(), atom.length());
                _eightbit = true;
            }
        }
        if (position >= length || text[position] != '.') break;
        _value += '.';
        if (++position >= length) break;
    }
    if (_value.empty()) throw std::runtime_error("empty local part");
    _consumed = position;
}

}
