/*
 * Keeps the text and finds its first separator once, when built.
 */
#include "rabbit/endpoint.h"

namespace Zorvane::Rabbit {

Endpoint::Endpoint(std::string_view text) : _text(text), _separator(_text.find(separatorCharacter)) {}

}
