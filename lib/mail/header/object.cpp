#include "mail/header/object.h"

namespace Zorvane::Mime {

Object::Object(const char *text, size_t size) : _text(text, size), _header(_text.data(), _text.size()) {}

}
