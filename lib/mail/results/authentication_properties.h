#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mail/header/indexed_list.h"
#include "mail/results/authentication_property.h"
#include "mime/fields/plain_vector.h"

namespace Zorvane::Mime {

/**
 *  The results' text of one field value read, and where each result and
 *  property read from it starts (in field order): the one copy that the
 *  results of the value share. A result or property read costs a few
 *  positions only, and is made again from them when asked for (a field may
 *  list millions). Not changed once the value is read.
 */
struct AuthenticationText
{
    /**
     *  where a result was read, and its first property in the list below:
     *  its properties run up to the next result's first
     */
    struct Result
    {
        uint32_t at = 0;
        uint32_t consumed = 0;
        uint32_t first = 0;
    };

    // the longest text whose positions fit in 32 bits
    static constexpr size_t longest = UINT32_MAX;

    std::string text;
    PlainVector<Result> results;
    PlainVector<uint32_t> properties;

    // a text of the length given (else a runtime error, before reading anything)
    static std::shared_ptr<AuthenticationText> copy(const char *text, size_t length);
    // the property read at the position; reading the same text from the same
    // place gives what the first reading gave
    AuthenticationProperty property(size_t position) const;
    // how many properties the result of the index (below the results' size) has
    size_t propertiesOf(size_t index) const
    {
        const size_t end = index + 1 < results.size() ? results[index + 1].first : properties.size();
        return end - results[index].first;
    }
};

/**
 *  The properties of one result in order, each given as a value: those read
 *  from a field, made on demand, then those added. Valid while the result
 *  it came from lives unchanged.
 */
class AuthenticationProperties : public IndexedList<AuthenticationProperties, AuthenticationProperty>
{
private:
    const AuthenticationText *_text = nullptr;
    size_t _first = 0;
    size_t _read = 0;
    const std::vector<AuthenticationProperty> *_added = nullptr;

public:
    // read: the properties from the first in the text's list on; then those added
    AuthenticationProperties(const AuthenticationText *text, size_t first, size_t read,
                             const std::vector<AuthenticationProperty> &added)
        : _text(text), _first(first), _read(text ? read : 0), _added(&added)
    {}

    size_t size() const { return _read + _added->size(); }
    // index below size()
    AuthenticationProperty operator[](size_t index) const;
};

}
