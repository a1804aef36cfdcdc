#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace Zorvane::Browse {

class Operation;

/**
 *  A store of downloaded documents that an application may hand to a client
 *  context; the system itself has no implementation. The cache answers
 *  through the fetcher or storer it is given, at once or later from the
 *  loop, and keeps them only until it has answered.
 */
class Cache
{
public:
    /** told what a lookup found */
    class Fetcher
    {
    public:
        virtual void onFound(const std::string &url, const char *data, size_t size) = 0;
        virtual void onNotFound(const std::string &url) = 0;

    protected:
        ~Fetcher() = default;
    };

    /** told when a document has been stored */
    class Storer
    {
    public:
        virtual void onStored(const std::string &url) = 0;

    protected:
        ~Storer() = default;
    };

    /** looks the URL up; the result aborts the lookup, after which the fetcher hears nothing */
    virtual Operation *fetch(const std::string &url, Fetcher *fetcher) = 0;

    /** keeps the whole response for lifetime seconds (-1: the response said nothing about it) */
    virtual void store(const std::string &url, const char *data, size_t size, int64_t lifetime, Storer *storer) = 0;

    virtual ~Cache() = default;
};

}
