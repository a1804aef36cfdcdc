#pragma once
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace Zorvane::Httpd {

/**
 *  The variables of a URL-encoded form, ordered by name; a name keeps the
 *  first value it was given. Malformed text never fails: pieces without
 *  "=" are skipped and broken escapes decode as far as they go.
 */
class Variables
{
private:
    std::map<std::string, std::string> _values;

public:
    Variables() = default;
    virtual ~Variables() = default;

    // decodes name and value and adds them unless the name is present
    void add(const char *name, size_t namesize, const char *value, size_t valuesize);

    // one "name=value" piece; text without "=" adds nothing
    void add(const char *text, size_t size);

    // "&"-separated pieces
    void parse(const char *text, size_t size);
    void parse(std::string_view text) { parse(text.data(), text.size()); }

    // "+" is a space, "%" and two characters a byte; a "%" with fewer than
    // two characters after it ends the text
    static std::string decode(const char *text, size_t size);

    // the value of a name, or null
    const std::string *get(const std::string &name) const;

    size_t size() const { return _values.size(); }
    bool empty() const { return _values.empty(); }
    const std::map<std::string, std::string> &values() const { return _values; }
    auto begin() const { return _values.begin(); }
    auto end() const { return _values.end(); }
};

}
