#include "mime/fields/partial_params.h"

#include "mime/fields/param_charset.h"
#include "mime/fields/param_decoder.h"

namespace Zorvane::Mime {

void PartialParams::add(const Pointer &param)
{
    _collected.push_back(param);
    _unjoined++;
}

PartialParams::Pointer PartialParams::take(const ParamKey *name, unsigned section)
{
    for (auto it = _collected.begin(); it != _collected.end(); ++it) {
        const ParamKey &key = (*it)->key();
        if (key.section() != section) continue;
        if (name && !key.equals(name->name(), name->nameLength())) continue;
        Pointer found = *it;
        _collected.erase(it);
        _unjoined--;
        return found;
    }
    return nullptr;
}

void PartialParams::decode(const Pointer &first)
{
    std::string decoded;
    try {
        ParamCharset charset(first->value());
        ParamDecoder decoder(charset.name(), &decoded);
        decoder.process(first->value().data() + charset.data(), first->value().size() - charset.data());
        for (unsigned section = 1; Pointer next = take(&first->key(), section); ++section) {
            if (next->key().extended()) decoder.process(next->value().data(), next->value().size());
            else decoded += next->value();
        }
    } catch (...) {
        // the value is what was decoded before the error
    }
    first->value(std::move(decoded));
    _params->push_back(first);
}

void PartialParams::join()
{
    while (_unjoined > 0) {
        Pointer first = take(nullptr, 0);
        if (!first) break;
        if (first->key().extended()) {
            decode(first);
            continue;
        }
        std::string value = first->value();
        for (unsigned section = 1; Pointer next = take(&first->key(), section); ++section) value += next->value();
        first->value(std::move(value));
        _params->push_back(first);
    }
    _collected.clear();
    _unjoined = 0;
}

PartialParams::~PartialParams()
{
    try {
        join();
    } catch (...) {
        // a destructor cannot report; the sections are dropped
    }
}

}
