#include "mail/header/object.h"

#include <utility>

namespace Zorvane::Mime {

namespace {

/** the header read from the text owned, which goes back to the caller when it does not read */
Header read(std::string &owned, std::string &given)
{
    try {
        return Header(owned.data(), owned.size());
    } catch (...) {
        given = std::move(owned);
        throw;
    }
}

}

// the header registers the copy as the message, or as a part of the one whose text it was copied from
Object::Object(const char *text, size_t size) : _text(text, size), _header(_text.data(), _text.size(), text) {}

Object::Object(std::string &&text) : _text(std::move(text)), _header(read(_text, text)) {}

}
