#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace Zorvane::Mime {

/**
 *  A view on text owned by someone else (a Header's kept texts, a message),
 *  which must outlive the view. Copying copies the view.
 */
class String
{
protected:
    const char *_data = nullptr;
    uint64_t _size = 0;

public:
    String() = default;
    String(const char *data, size_t size) : _data(data), _size(size) {}
    // a NUL-terminated text; null gives the empty view
    explicit String(const char *text) : _data(text), _size(text ? std::strlen(text) : 0) {}
    virtual ~String() = default;

    const char *data() const { return _data; }
    size_t size() const { return _size; }
    bool empty() const { return _size == 0; }
    std::string_view view() const { return _data ? std::string_view(_data, _size) : std::string_view(); }

    // the same bytes, ignoring ASCII letter case
    bool same(const char *data, size_t size) const;
    bool same(const String &other) const { return same(other._data, other._size); }
};

/**
 *  A view compared ignoring ASCII letter case.
 */
class IString : public String
{
public:
    using String::String;
    ~IString() override = default;
    bool operator==(const char *text) const { return text && same(text, std::strlen(text)); }
    bool operator==(const String &other) const { return same(other); }
};

/**
 *  A header field name, keeping the letter case it was written with.
 */
class Key : public IString
{
public:
    using IString::IString;
    ~Key() override = default;
    // equal to any of the names; false for an empty list
    bool matches(std::initializer_list<const char *> names) const;
};

/**
 *  A header field value.
 */
class Value : public IString
{
public:
    using IString::IString;
    ~Value() override = default;
};

}
