#pragma once
#include <cstddef>
#include <string>

namespace Zorvane::Browse {

/**
 *  One name=value pair of a URL's query as Url::traverse hands it over: the
 *  raw text of the pair in the URL (valid while the URL is not changed) and
 *  its decoded name and value.
 */
class Param
{
private:
    const char *_data;
    size_t _size;
    std::string _name;
    std::string _value;

public:
    Param(const char *data, size_t size, std::string name, std::string value)
        : _data(data), _size(size), _name(std::move(name)), _value(std::move(value))
    {}
    virtual ~Param() = default;

    const char *data() const { return _data; }
    size_t size() const { return _size; }
    const std::string &name() const { return _name; }
    const std::string &value() const { return _value; }
};

}
