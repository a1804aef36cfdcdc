#pragma once
#include <exception>
#include <functional>
#include <string>

#include "mime/fields/encodable.h"
#include "mime/fields/to_string.h"

namespace MailTest {

// what a value's plain writer produces
inline std::string written(const Zorvane::Mime::Encodable &value,
                           const Zorvane::Mime::Capabilities &capabilities = Zorvane::Mime::Capabilities::standard())
{
    Zorvane::Mime::ToString sink;
    value.encode(capabilities, static_cast<Zorvane::Filter::Result *>(&sink), false);
    return sink.text();
}

// the text of what a read throws, or "" when it throws nothing
inline std::string errorOf(const std::function<void()> &read)
{
    try {
        read();
    } catch (const std::exception &error) {
        return error.what();
    }
    return "";
}

}
