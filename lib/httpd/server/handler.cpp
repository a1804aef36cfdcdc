#include "httpd/server/handler.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "httpd/bodies/data_collector.h"
#include "httpd/bodies/form_collector.h"
#include "httpd/server/connection.h"
#include "httpd/server/features.h"
#include "mime/fields/content_type.h"

namespace Zorvane::Httpd {

namespace {

constexpr int notFound = 404;
constexpr int notImplemented = 501;
constexpr uint64_t largestBody = FormCollector::maximum;

using FormSubmit = Collector *(Handler::*)(Connection *, const Header &, const Variables &);
using DataSubmit = Collector *(Handler::*)(Connection *, const Header &, const char *, size_t);

/**
 *  Whether the handler's function for a virtual member is Handler's own, so
 *  that a body for it would only be answered 501 once collected. Reads the
 *  virtual tables as the Itanium C++ ABI of x86 lays them out (a pointer to
 *  a virtual member holds one plus its offset in the table); elsewhere
 *  every member counts as the application's own and bodies are collected.
 */
template <typename Member> bool inherited(const Handler *handler, Member member)
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    struct Representation
    {
        uintptr_t pointer;
        ptrdiff_t adjustment;
    };
    static_assert(sizeof(Member) == sizeof(Representation));
    Representation representation;
    std::memcpy(&representation, &member, sizeof(representation));
    if ((representation.pointer & 1) == 0) return false;
    const size_t slot = (representation.pointer - 1) / sizeof(void *);
    auto table = [](const Handler *object) {
        void *const *entries;
        std::memcpy(&entries, static_cast<const void *>(object), sizeof(entries));
        return entries;
    };
    static const Handler plain;
    return table(handler)[slot] == table(&plain)[slot];
#else
    (void)handler;
    (void)member;
    return false;
#endif
}

/** a body no one takes is answered at once and the connection closed, so that none of it is kept; null */
Collector *declined(Connection *connection, const Header &header)
{
    connection->close(Features(header), notImplemented, "");
    return nullptr;
}

}

void Handler::onConnected(Premature *) {}

void Handler::onProxied(Premature *, const Network::ProxyHeader &) {}

Collector *Handler::onFetch(Connection *connection, const Header &header)
{
    connection->close(Features(header), notImplemented, "");
    return nullptr;
}

Collector *Handler::onSubmit(Connection *connection, const Header &header, const Variables &)
{
    connection->close(Features(header), notImplemented, "");
    return nullptr;
}

Collector *Handler::onSubmit(Connection *connection, const Header &header, const char *, size_t)
{
    connection->close(Features(header), notImplemented, "");
    return nullptr;
}

Collector *Handler::onHeader(Connection *connection, const Header &header)
{
    const bool announced = header.hasContentLength();
    if (announced && static_cast<uint64_t>(header.contentLength()) > largestBody) return nullptr;
    bool form = false;
    const char *type = header.get("content-type");
    if (!type) form = announced && header.contentLength() == 0;
    else {
        try {
            const Mime::ContentType parsed(type, std::strlen(type), false);
            form = parsed.type().equals("application/x-www-form-urlencoded");
        } catch (const std::runtime_error &) {
            // a type that does not parse is kept as data
        }
    }
    if (form) {
        if (inherited(this, static_cast<FormSubmit>(&Handler::onSubmit))) return declined(connection, header);
        return new FormCollector(this, header);
    }
    if (inherited(this, static_cast<DataSubmit>(&Handler::onSubmit))) return declined(connection, header);
    return new DataCollector(this, header, largestBody);
}

Endpoint *Handler::onConnect(Connection *, const Header &) { return nullptr; }

void Handler::onUpgrade(Connection *connection, const Header &header)
{
    Endpoint *endpoint = onConnect(connection, header);
    if (endpoint == nullptr) {
        connection->close(Features(header), notFound, "");
        return;
    }
    connection->accept(header, endpoint);
}

void Handler::onError(const Premature *, const char *) {}

}
