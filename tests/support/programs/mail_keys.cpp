#include "support/programs/mail_keys.h"

#include <optional>

#include <ev.h>

#include "event/loop.h"
#include "resolver/jobs/exception.h"
#include "resolver/jobs/handler.h"
#include "resolver/jobs/resolver.h"

namespace Support {

namespace {

using namespace Zorvane;

/** the one report of a key lookup; stops the loop */
struct KeyFetch : Dns::Handler
{
    struct ev_loop *loop;
    std::optional<Dns::DkimRecords> records;
    bool temporary = false;
    bool done = false;

    explicit KeyFetch(struct ev_loop *loop) : loop(loop) {}

    void finish()
    {
        done = true;
        ev_break(loop, EVBREAK_ONE);
    }
    void onResolved(const char *, const char *, Dns::DkimRecords &&found) override
    {
        records.emplace(std::move(found));
        finish();
    }
    using Dns::Handler::onError;
    void onError(const char *, const char *, const Dns::Exception &exception) override
    {
        temporary = exception.temporary();
        finish();
    }
};

}

MailOutcome verify_with_keys(Mime::SignatureStatus &status, const Mime::Object &object,
                             const Mime::DkimSignature &signature, const std::string &nameserver)
{
    if (signature.domain().empty() || signature.selector().empty())
        return {Mime::Status::permerror, "Domain or selector not set in signature"};
    Event::ThreadLoop events;
    KeyFetch fetch(events.loop());
    {
        Dns::Resolver resolver(&events, false);
        resolver.nameserver(DNS::Ip(nameserver.c_str()));
        resolver.dkimrecords(signature.domain().c_str(), signature.selector().c_str(), DNS::Bits(), &fetch);
        while (!fetch.done) ev_run(events.loop(), EVRUN_ONCE);
    }
    if (!fetch.records) {
        if (fetch.temporary) return {Mime::Status::temperror, "Temporary exception fetching DNS"};
        return {Mime::Status::permerror, "Permanent error fetching DNS"};
    }
    const char *result = status.initialize(object, signature, *fetch.records);
    return {result, status.reason()};
}

}
