#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace Zorvane::JSON {

/**
 *  A JSON pointer ("/a/0/b~1c"), parsed into its decoded reference tokens.
 *  No tokens address the whole document. Construction throws
 *  std::runtime_error("Invalid JSON pointer") for text not starting with "/".
 */
class Pointer
{
public:
    class Part
    {
    private:
        std::string _token;

    public:
        // one token from text that starts with "/", up to the next "/"
        Part(const char *text, size_t length);
        virtual ~Part() = default;

        const std::string &token() const { return _token; }
        bool append() const { return _token == "-"; }

        /**
         *  The array index the token stands for, or -1: decimal digits without
         *  leading zero ("" is 0); an index too large for an int reads as
         *  INT_MAX, which lies beyond every array.
         */
        int index() const;

        // whether the token asks for an array rather than an object
        bool wantsArray() const { return append() || index() >= 0; }

        void replace(const char *search, size_t searchLength, const char *replacement, size_t replacementLength);

        // the member or element the token names, shared, or JSON null
        Value apply(const Value &value) const;
        // whether that member or element exists (a member holding null does)
        bool match(const Value &value) const;
        /**
         *  Takes that member or element out of the value, which a caller's
         *  walk already holds, so that no lookup starts from the document
         *  again; later elements move down one place. False when there is
         *  none ("-" names none).
         */
        bool remove(const Value &value) const;
    };

private:
    std::vector<Part> _parts;

public:
    Pointer() = default;
    Pointer(const char *text, size_t length);
    explicit Pointer(std::string_view text) : Pointer(text.data(), text.size()) {}
    explicit Pointer(const char *text) : Pointer(std::string_view(text)) {}
    virtual ~Pointer() = default;

    const std::vector<Part> &parts() const { return _parts; }
    bool empty() const { return _parts.empty(); }

    // whether this pointer's tokens are a proper prefix of the other's
    bool above(const Pointer &other) const;

    Value apply(const Value &document) const;
    bool match(const Value &document) const;
};

}
