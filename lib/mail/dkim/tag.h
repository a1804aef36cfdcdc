#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace Zorvane::Mime {

/**
 *  A tag name read from the start of a text: a letter, then letters, digits
 *  and underscores. Without a letter nothing is consumed and the output is
 *  left alone. Strict: only the names of a signature are accepted, others
 *  throw "invalid name: " and the name.
 */
class DkimTagName
{
private:
    size_t _consumed = 0;

public:
    DkimTagName(const char *text, size_t length, std::string &output, bool strict);
    virtual ~DkimTagName() = default;
    size_t consumed() const { return _consumed; }

    // the length of the name at the start of the text (0 when there is none), nothing copied
    static size_t measure(const char *text, size_t length);
    // whether a name is one of those a signature may carry (the strict names)
    static bool known(std::string_view name);
};

/**
 *  A tag value read from the start of a text. Strict: the known tags have a
 *  rule each (numbers normalised to decimal, read as unsigned 64 bits, domains, selectors, algorithms,
 *  query methods); otherwise, and for unknown tags, every printable
 *  character but ";" and every white-space run is taken as written.
 */
class DkimTagValue
{
private:
    size_t _consumed = 0;

    void generic(const char *text, size_t length, std::string &output);
    void number(const char *text, size_t length, std::string &output, size_t digits, const char *tooLong,
                const char *tooLarge);
    void version(const char *text, size_t length, std::string &output);
    void algorithm(const char *text, size_t length, std::string &output);
    void canonicalization(const char *text, size_t length, std::string &output);
    void domain(const char *text, size_t length, std::string &output);
    void identity(const char *text, size_t length, std::string &output);
    void methods(const char *text, size_t length, std::string &output);
    void selector(const char *text, size_t length, std::string &output);

public:
    DkimTagValue(const char *text, size_t length, const std::string &name, std::string &output, bool strict);
    virtual ~DkimTagValue() = default;
    size_t consumed() const { return _consumed; }

    // what the generic rule would take from the start of the text, nothing copied
    static size_t skip(const char *text, size_t length);
};

}
