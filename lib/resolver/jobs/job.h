#pragma once
#include <type_traits>
#include <utility>

#include "resolver/jobs/exception.h"
#include "resolver/jobs/handler.h"
#include "resolver/jobs/pending.h"
#include "resolver/records/record_lists.h"

namespace Zorvane::Dns {

/**
 *  The lookup of one record kind for one name: collects the answer into a
 *  fresh T, reports it to the handler's onResolved for T, or an error to
 *  the (name) onError forms, once, and deletes itself. The name reported is
 *  the question of the query that answered.
 */
template <typename T> class Job : public Pending
{
private:
    Dns::Handler *_handler;

public:
    Job(Resolver *resolver, Dns::Handler *handler) : Pending(resolver), _handler(handler) {}

    void onResolved(const DNS::Operation *operation, const DNS::Response &response) override
    {
        QueryName name(operation);
        leave();
        try {
            T records;
            records.onResolved(operation, response);
            records.check();
            if constexpr (std::is_same_v<T, MxRecords>) records.sort();
            _handler->onResolved(name.c_str(), std::move(records));
        } catch (const Exception &exception) {
            // the same object, also when the handler's own onResolved threw it
            shielded([&] { _handler->onError(name.c_str(), exception); });
        } catch (...) {
            shielded([&] { _handler->onError(name.c_str(), Exception(Unknown)); });
        }
        delete this;
    }

    void onFailure(const DNS::Operation *operation, int rcode) override
    {
        QueryName name(operation);
        leave();
        shielded([&] { _handler->onError(name.c_str(), RcodeException(rcode)); });
        delete this;
    }

    void onTimeout(const DNS::Operation *operation) override
    {
        QueryName name(operation);
        leave();
        shielded([&] { _handler->onError(name.c_str(), TimeoutException()); });
        delete this;
    }
};

}
