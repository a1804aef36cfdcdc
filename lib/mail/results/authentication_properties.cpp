/*
 * Copies one field value's text into a shared AuthenticationText and rebuilds properties from
 * their recorded positions on demand; AuthenticationProperties lists the read ones first, then
 * those added.
 */
#include "mail/results/authentication_properties.h"

#include <stdexcept>

namespace Zorvane::Mime {

std::shared_ptr<AuthenticationText> AuthenticationText::copy(const char *text, size_t length)
{
    // Refused before any copy, so that every position recorded in this text fits the uint32_t
    // fields of Result and properties.
    if (length > longest) throw std::runtime_error("authentication results beyond 4 GiB");
    auto copied = std::make_shared<AuthenticationText>();
    copied->text.assign(text, length);
    return copied;
}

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
