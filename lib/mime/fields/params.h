#pragma once
#include <cstddef>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mime/fields/encodable.h"
#include "mime/fields/param.h"
#include "mime/fields/param_span.h"

namespace Zorvane::Mime {

/**
 *  The parameter list after the main value of a MIME field, with RFC 2231
 *  sections and charsets joined and decoded into UTF-8. Parsing is lenient,
 *  a pass to count and one to keep: a parameter that does not parse is
 *  skipped up to the next semicolon at no exception, and sections are put
 *  in order once.
 *
 *  A list may hold millions of parameters a peer chose: each is 16 bytes in
 *  one vector, its name and value where they stand in the text; a value the
 *  text does not hold as it is (unescaped, decoded or joined from sections)
 *  and what set gives are kept in one store of the list. The text must
 *  outlive the list; a list may be copied. Only the first
 *  ParamSpan::largest bytes of a text are read.
 */
class Params : public Encodable
{
public:
    /** one parameter: views valid while the list and its text live and the list is not changed */
    class Item
    {
    private:
        std::string_view _name;
        std::string_view _value;

    public:
        Item(std::string_view name, std::string_view value) : _name(name), _value(value) {}

        std::string_view name() const { return _name; }
        std::string_view value() const { return _value; }
    };

    /** walks the parameters in order, giving each as an Item */
    class Iterator
    {
    private:
        const Params *_params;
        size_t _index;

    public:
        // each step gives an Item made then, not a reference into the list
        using iterator_category = std::input_iterator_tag;
        using value_type = Item;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Item;

        Iterator(const Params *params, size_t index) : _params(params), _index(index) {}
        Item operator*() const { return _params->item(_params->_entries[_index]); }
        Iterator &operator++()
        {
            ++_index;
            return *this;
        }
        bool operator==(const Iterator &other) const { return _index == other._index; }
        bool operator!=(const Iterator &other) const { return _index != other._index; }
    };

private:
    // what reading a text keeps for its time: defined with the constructor
    class Reader;

    const char *_text = nullptr;
    std::vector<ParamEntry> _entries;
    std::string _store;

    std::string_view view(const ParamSpan &span) const;
    Item item(const ParamEntry &entry) const { return {view(entry.name), view(entry.value)}; }
    // the first parameter of that name (ignoring case), or null
    ParamEntry *find(std::string_view name);
    const ParamEntry *find(std::string_view name) const;
    size_t write(Filter::Result *result, size_t limit, bool persistent) const;

public:
    Params() = default;
    // never throws for bad input
    Params(const char *text, size_t length, bool strict);
    Params(const std::string &text, bool strict) : Params(text.data(), text.size(), strict) {}
    // the list would point into a string that is about to go
    Params(std::string &&text, bool strict) = delete;
    ~Params() override = default;

    // whether the list read from the text would hold a parameter of that
    // name (ignoring case), told without making it: no parameter is made or
    // copied, whatever the list holds
    static bool holds(const char *text, size_t length, bool strict, const char *name);

    // a copy of the first parameter of that name (ignoring case), which
    // outlives the list and its text (changing it does not change the
    // list), or null
    std::shared_ptr<Param> parameter(const char *name) const;
    // whether the list holds a parameter of that name (ignoring case)
    bool contains(const char *name) const;
    // a copy of its value, or an empty string
    std::string get(const char *name) const;
    // replaces the value of the parameter of that name or appends a new one;
    // false for an invalid name or a null value
    bool set(const char *name, const std::string &value);
    bool set(const char *name, const char *value);

    size_t size() const { return _entries.size(); }
    bool empty() const { return _entries.empty(); }
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, _entries.size()}; }

    using Encodable::encode;
    size_t encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const override;
    size_t encode(const Capabilities &capabilities, Filter::LineLength *result, bool persistent) const override;
};

}
