#pragma once
#include <memory>
#include <string>

#include <arpa/nameser.h>

#include "dns/bits.h"
#include "dns/handler.h"
#include "dns/message.h"
#include "dns/operation.h"

namespace DNS {

class Context;

/**
 *  Tries a relative name under each search path, then the name itself, one
 *  lookup at a time, and reports the first answer with the wanted records
 *  to the user's handler. Belongs to nobody: deletes itself after its
 *  report (a core that is destroyed first deletes it without a report).
 */
class SearchLookup : public Operation, public Handler
{
private:
    Context *_context;
    /** the core of the context, which deletes this search when it goes first */
    Core *_core;
    std::string _name;
    /** the next search path to try; -1 once the bare name was asked */
    long _index = 0;
    ns_type _type;
    Bits _bits;
    Operation *_running = nullptr;
    /** the first answer without error and without records */
    std::unique_ptr<Response> _cached;

    /** starts the next candidate; false when there is none */
    bool proceed();
    bool finalize();
    void cache(const Response &response);
    /** leaves the core's list before the report; the user's handler */
    Handler *finish();

public:
    /**
     *  Starts with the first candidate that can be encoded. Candidates that
     *  cannot are passed over; the caller makes sure the bare name can.
     */
    SearchLookup(Context *context, ns_type type, Bits bits, const char *name, Handler *handler);
    virtual ~SearchLookup();

    const Query &query() const override;
    void cancel() override;

    void onReceived(const Operation *operation, const Response &response) override;
    void onCancelled(const Operation *operation) override;
    void onTimeout(const Operation *operation) override;
};

}
