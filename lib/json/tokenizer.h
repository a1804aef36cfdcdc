#pragma once
#include <climits>
#include <cstddef>
#include <cstring>

#include "json/value.h"

namespace Zorvane::JSON {

/**
 *  Parses JSON text that arrives in pieces. Owns its libfastjson tokener.
 */
class Tokenizer
{
private:
    fjson_tokener *_tokener;

public:
    Tokenizer() : _tokener(function::tokener_new()) {}
    Tokenizer(const Tokenizer &) = delete;
    Tokenizer &operator=(const Tokenizer &) = delete;
    virtual ~Tokenizer() { function::tokener_free(_tokener); }

    /**
     *  Feeds a piece of exactly this many bytes (0 is an empty piece). Returns
     *  the completed value, or JSON null while incomplete or on error.
     */
    Value feed(const char *text, size_t size)
    {
        if (size == 0) return Value();
        if (size > static_cast<size_t>(INT_MAX)) return Value();
        fjson_object *result = function::tokener_parse_ex(_tokener, text, static_cast<int>(size));
        if (state() > fjson_tokener_continue) {
            function::put(result);
            return Value();
        }
        return Value::adopt(result);
    }

    // for NUL-terminated text
    Value feedCString(const char *text) { return feed(text, strlen(text)); }

    // bytes of the last piece fed that the tokener read: fewer than the
    // piece when a value was completed inside it and more text follows
    size_t consumed() const { return static_cast<size_t>(_tokener->char_offset); }

    // 0 complete, 1 more input needed, 2 and above an error
    int state() const { return function::tokener_get_error(_tokener); }
    const char *error() const { return function::tokener_error_desc(function::tokener_get_error(_tokener)); }

    void reset() { function::tokener_reset(_tokener); }
};

}
