#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

#include <netdb.h>

namespace Zorvane::Dns {

/** the kind of a failure */
enum Error : int { Temporary = 1, Timeout = 2, NotFound = 4, NoRecords = 5, System = 6, Unknown = 7 };

/** a DNS failure that tells its kind, whether it is temporary and whether the name does not exist */
class Exception : public std::runtime_error
{
private:
    Error _kind;

public:
    /** the fixed text of the kind */
    explicit Exception(Error kind);

    /** a text of its own */
    Exception(Error kind, const std::string &text) : std::runtime_error(text), _kind(kind) {}

    virtual ~Exception() = default;

    virtual Error type() const { return _kind; }
    virtual bool temporary() const { return false; }
    virtual bool nxdomain() const { return false; }
};

/** a response code other than NOERROR */
class RcodeException : public Exception
{
private:
    int _rcode;

public:
    explicit RcodeException(int rcode);
    virtual ~RcodeException() = default;

    int rcode() const { return _rcode; }
    Error type() const override;
    bool temporary() const override { return _rcode == 2; }
    bool nxdomain() const override { return _rcode == 3; }
};

/** a lookup that got no answer in time */
class TimeoutException : public Exception
{
public:
    TimeoutException() : Exception(Timeout, "DNS request timeout") {}
    virtual ~TimeoutException() = default;

    bool temporary() const override { return true; }
};

/** a failure of getaddrinfo or getnameinfo */
class GaiException : public Exception
{
private:
    int _code;

public:
    /** frees the list when one is given */
    explicit GaiException(int code, addrinfo *list = nullptr);
    virtual ~GaiException() = default;

    int code() const { return _code; }
    Error type() const override;
    bool temporary() const override { return _code == EAI_AGAIN; }
    bool nxdomain() const override { return _code == EAI_NONAME; }
};

/** a host name that libidn cannot convert, or libidn missing */
class IdnException : public Exception
{
public:
    explicit IdnException(const std::string &text) : Exception(Unknown, text) {}
    virtual ~IdnException() = default;
};

/**
 *  A host name past its message's budget of libidn's work, asked for the
 *  ASCII form it does not have (a DNS name, a 7-bit write)
 */
class UnconvertedName : public IdnException
{
public:
    explicit UnconvertedName(const std::string &text) : IdnException(text) {}
};

/**
 *  An answer record of another type than a typed record expects, or one
 *  whose data cannot be read (then both types are the record's own). Thrown
 *  by value and caught by the record lists, which skip the record.
 */
class Mismatch
{
private:
    uint16_t _expected;
    uint16_t _found;

public:
    Mismatch(uint16_t expected, uint16_t found) : _expected(expected), _found(found) {}
    virtual ~Mismatch() = default;

    uint16_t expected() const { return _expected; }
    uint16_t found() const { return _found; }
};

}
