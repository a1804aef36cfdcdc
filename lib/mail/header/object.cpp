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

Object::Object(const char *text, size_t size)
    : _text(text, size), _header(_text.data(), _text.size()), _charsets(Filter::Converters::budgetOf(text)),
      _names(Dns::NameConversions::of(text, size)), _registration(_text.data(), _text.size(), _charsets),
      _namesRegistration(_text.data(), _text.size(), _names)
{}

Object::Object(std::string &&text)
    : _text(std::move(text)), _header(read(_text, text)), _charsets(Filter::Converters::budgetOf(nullptr)),
      _names(Dns::NameConversions::of(nullptr, _text.size())), _registration(_text.data(), _text.size(), _charsets),
      _namesRegistration(_text.data(), _text.size(), _names)
{}

}
