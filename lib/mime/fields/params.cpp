#include "mime/fields/params.h"

#include <cstring>
#include <exception>
#include <new>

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

/**
 *  Reads a list in one pass: accept(start, left) gets each parameter that
 *  reads (the text from where it starts) and tells whether it took it; one
 *  that does not read, or that it did not take, is stepped over by its
 *  position to the next semicolon, at no exception.
 */
template <typename Accept> void readList(const char *text, size_t length, bool strict, Accept accept)
{
    size_t position = 0;
    while (position < length) {
        const char *fault = nullptr;
        const size_t blank = Whitespace::measure(text + position, length - position, true, fault);
        if (fault == nullptr) {
            position += blank;
            size_t size = 0;
            fault = Param::refusal(text + position, length - position, strict, size);
            if (fault == nullptr && accept(text + position, length - position)) position += size;
            else fault = "refused";
        }
        if (fault != nullptr) position += Mess(text + position, length - position, ";").size();
        fault = nullptr;
        position += Whitespace::measure(text + position, length - position, true, fault);
        if (fault != nullptr || position >= length || text[position] != ';') break;
        ++position;
    }
}

}

Params::Params(const char *text, size_t length, bool strict)
{
    if (!text) return;
    PartialParams partial(&_params);
    readList(text, length, strict, [&](const char *start, size_t left) {
        std::shared_ptr<Param> param;
        try {
            param = std::make_shared<Param>(start, left, strict);
        } catch (const std::bad_alloc &) {
            throw;
        } catch (const std::exception &) {
            // what the check before it did not foresee is still only a broken parameter
            return false;
        }
        if (param->key().sectioned()) partial.add(param);
        else _params.push_back(param);
        return true;
    });
}

bool Params::holds(const char *text, size_t length, bool strict, const char *name)
{
    const size_t size = std::strlen(name);
    bool held = false;
    readList(text, length, strict, [&](const char *start, size_t left) {
        const ParamKey key(start, left);
        // a later section joins the first, or is dropped without it
        held = held || (key.equals(name, size) && (!key.sectioned() || key.section() == 0));
        return true;
    });
    return held;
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
