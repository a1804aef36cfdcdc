#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace Zorvane::Mime {

/**
 *  The small readers of a tag value. Each reads from the start of a text
 *  whose length is what is left of the whole header value, writes what it
 *  produces into the string it is given, and records how many characters it
 *  consumed. A rejected text throws the standard runtime error.
 */
class DkimHypenatedWord
{
private:
    size_t _consumed = 0;

public:
    // a letter, then letters, digits and inner hyphens ("invalid hypenated word")
    DkimHypenatedWord(const char *text, size_t length, std::string &output);
    virtual ~DkimHypenatedWord() = default;
    size_t consumed() const { return _consumed; }
};

class DkimFieldname
{
private:
    size_t _consumed = 0;

public:
    // printable characters other than ":" and ";"
    DkimFieldname(const char *text, size_t length, std::string &output);
    virtual ~DkimFieldname() = default;
    size_t consumed() const { return _consumed; }
};

class DkimBase64String
{
private:
    size_t _consumed = 0;

public:
    // base64 characters, inner white space and up to two "=", kept as written
    DkimBase64String(const char *text, size_t length, std::string &output);
    virtual ~DkimBase64String() = default;
    size_t consumed() const { return _consumed; }
};

/**
 *  "=" and two hexadecimal digits, each of which may follow white space.
 */
class DkimQuotedCharacter
{
private:
    size_t _consumed = 0;
    char _value = 0;

public:
    DkimQuotedCharacter(const char *text, size_t length);
    virtual ~DkimQuotedCharacter() = default;
    size_t consumed() const { return _consumed; }
    char value() const { return _value; }
};

class DkimTagMethod
{
private:
    size_t _consumed = 0;

public:
    // a word, optionally "/" and options in quoted-printable form (decoded)
    DkimTagMethod(const char *text, size_t length, std::string &output);
    virtual ~DkimTagMethod() = default;
    size_t consumed() const { return _consumed; }
};

class DkimCopiedHeaderField
{
private:
    size_t _consumed = 0;

public:
    // name ":" value; the output is the name, ":" and the decoded value
    DkimCopiedHeaderField(const char *text, size_t length, std::string &output);
    virtual ~DkimCopiedHeaderField() = default;
    size_t consumed() const { return _consumed; }
};

class DkimCopiedHeaderFields
{
private:
    size_t _consumed = 0;

public:
    // appends every item of a "|" separated list; items already appended
    // stay when a later item is broken
    DkimCopiedHeaderFields(const char *text, size_t length, std::vector<std::string> &list);
    virtual ~DkimCopiedHeaderFields() = default;
    size_t consumed() const { return _consumed; }

    // what the list at the start of the text consumes, nothing decoded or
    // kept; a broken first item gives size_t(-1) with fault set to the error
    // the reader would throw, and throws nothing
    static size_t measure(const char *text, size_t length, const char *&fault);
};

}
