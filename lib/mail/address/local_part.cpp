#include "mail/address/local_part.h"

#include <cstring>
#include <stdexcept>
#include <string_view>

#include "filter/mime_word.h"
#include "mime/fields/atom.h"
#include "mime/fields/quoted_string.h"

namespace Zorvane::Mime {

namespace {

// the room a cleared part keeps: any local part a mailbox may hold, and far more
constexpr size_t keptRoom = 1024;

// an atom's text decoded as an RFC 2047 encoded word into the value, in
// place; false for one that hides a line break or NUL, or that would make the
// part longer than any address can be written on a line
bool appendDecoded(std::string &value, const char *data, size_t length)
{
    const Filter::MimeWord word(data, length, false);
    if (!word.encoded()) {
        value.append(data, length);
        return true;
    }
    const size_t from = value.size();
    if (from > LocalPart::longestDecoded) return false;
    const size_t room = LocalPart::longestDecoded - from;
    if (word.decode("utf-8", value, room) == Filter::MimeWord::Decoded::passed) return false;
    // a line break or NUL hidden in an encoded word would end the field when
    // the address is written in UTF-8
    return std::string_view(value).find_first_of(std::string_view("\r\n\0", 3), from) == std::string_view::npos;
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
