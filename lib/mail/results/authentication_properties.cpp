#include "mail/results/authentication_properties.h"

namespace Zorvane::Mime {

AuthenticationProperty AuthenticationText::property(size_t position) const
{
    AuthenticationProperty property;
    // it was read from here once, so it reads again; nothing read is nothing written
    if (!AuthenticationProperty::read(text.data() + position, text.size() - position, property))
        return AuthenticationProperty();
    return property;
}

AuthenticationProperty AuthenticationProperties::operator[](size_t index) const
{
    if (index < _read) return _text->property(_text->properties[_first + index]);
    return (*_added)[index - _read];
}

}
