#include "mime/fields/params.h"

#include <cstring>
#include <exception>

#include "mime/fields/empty_string.h"
#include "mime/fields/mess.h"
#include "mime/fields/partial_params.h"
#include "mime/fields/whitespace.h"

namespace Zorvane::Mime {

namespace {

constexpr char separator[] = "; ";
constexpr size_t separatorSize = sizeof(separator) - 1;

template <typename Sink>
size_t encodeAll(const std::vector<std::shared_ptr<Param>> &params, const Capabilities &capabilities, Sink *result,
                 bool persistent)
{
    size_t count = 0;
    for (const auto &param : params) {
        count += result->append(separator, separatorSize, true);
        count += param->encode(capabilities, result, persistent);
    }
    return count;
}

}

Params::Params(const char *text, size_t length, bool strict)
{
    if (!text) return;
    PartialParams partial(&_params);
    size_t position = 0;
    while (position < length) {
        try {
            position += Whitespace(text + position, length - position, true).size();
            auto param = std::make_shared<Param>(text + position, length - position, strict);
            position += param->size();
            if (param->key().sectioned()) partial.add(param);
            else _params.push_back(param);
        } catch (const std::exception &) {
            position += Mess(text + position, length - position, ";").size();
        }
        try {
            position += Whitespace(text + position, length - position, true).size();
        } catch (const std::exception &) {
            break;
        }
        if (position >= length || text[position] != ';') break;
        ++position;
    }
}

std::shared_ptr<Param> Params::parameter(const char *name) const
{
    if (!name) return nullptr;
    size_t length = std::strlen(name);
    for (const auto &param : _params) {
        if (param->key().equals(name, length)) return param;
    }
    return nullptr;
}

const std::string &Params::get(const char *name) const
{
    auto param = parameter(name);
    return param ? param->value() : empty_string();
}

bool Params::set(const char *name, const std::string &value)
{
    try {
        if (auto existing = parameter(name)) {
            existing->value(value);
            return true;
        }
        _params.push_back(std::make_shared<Param>(name, value));
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool Params::set(const char *name, const char *value)
{
    if (!value) return false;
    return set(name, std::string(value));
}

size_t Params::encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const
{
    return encodeAll(_params, capabilities, result, persistent);
}

size_t Params::encode(const Capabilities &capabilities, Filter::LineLength *result, bool persistent) const
{
    return encodeAll(_params, capabilities, result, persistent);
}

}
