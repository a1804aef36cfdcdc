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

// the room a cleared part keeps: any local part a mailbox may hold, and far more
constexpr size_t keptRoom = 1024;

// an atom's text decoded as RFC 2047 header text into the value; false
// for one that hides a line break or NUL
bool appendDecoded(std::string &value, const char *data, size_t length)
{
    // only a word that holds "=?" can be an encoded word
    if (std::string_view(data, length).find("=?") == std::string_view::npos) {
        value.append(data, length);
        return true;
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
    if (decoded.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return false;
    value += decoded;
    return true;
}

}

LocalPart::LocalPart(const char *text, size_t length)
{
    Fault fault;
    read(text, length, fault);
    fault.raise();
}

LocalPart::LocalPart(const char *text, size_t length, Fault &fault) { read(text, length, fault); }

void LocalPart::clear()
{
    // a part kept for many reads holds no more than a short value's room after a long one
    if (_value.capacity() > keptRoom) std::string().swap(_value);
    _value.clear();
    _consumed = 0;
    _eightbit = false;
}

void LocalPart::read(const char *text, size_t length, Fault &fault)
{
    auto refuse = [&](const char *why) {
        fault.text(why);
        _value.clear();
    };
    if (length == 0) return refuse("empty local part");
    size_t position = 0;
    const char *broken = nullptr;
    while (true) {
        if (text[position] == '"') {
            if (QuotedString::measure(text + position, length - position, broken) == 0 && broken != nullptr)
                return refuse(broken);
            QuotedString quoted(text + position, length - position);
            if (quoted.value().empty()) break;
            _value += quoted.value();
            position += quoted.size();
            if (quoted.eightbit()) _eightbit = true;
        } else {
            Atom atom(text + position, length - position, true, broken);
            if (broken != nullptr) return refuse(broken);
            if (atom.size() == 0) return refuse("invalid local part");
            position += atom.size();
            if (!atom.ascii()) {
                _value.append(atom.data(), atom.length());
                _eightbit = true;
            } else if (!appendDecoded(_value, atom.data(), atom.length())) {
                return refuse("invalid local part");
            }
        }
        if (position >= length || text[position] != '.') break;
        _value += '.';
        if (++position >= length) break;
    }
    if (_value.empty()) return refuse("empty local part");
    _consumed = position;
}

}
