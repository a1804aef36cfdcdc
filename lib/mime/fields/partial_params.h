#pragma once
#include <memory>
#include <vector>

#include "mime/fields/param.h"

namespace Zorvane::Mime {

/**
 *  Collects the sectioned parameters (name*0=, name*1= ...) of a list being
 *  parsed and, when it is destroyed, joins them and appends the results to
 *  the list (not owned), after the parameters already there. Sections without
 *  a section 0, and those after a missing number, are dropped.
 */
class PartialParams
{
private:
    using Pointer = std::shared_ptr<Param>;

    std::vector<Pointer> *_params;
    std::vector<Pointer> _collected;
    size_t _unjoined = 0;

    // removes and returns the earliest collected section of a name, or null
    Pointer take(const ParamKey *name, unsigned section);
    void join();

public:
    explicit PartialParams(std::vector<Pointer> *params) : _params(params) {}
    PartialParams(const PartialParams &) = delete;
    PartialParams &operator=(const PartialParams &) = delete;
    virtual ~PartialParams();

    void add(const Pointer &param);

    // joins the sections of an extended parameter, decoding them into UTF-8,
    // and appends it to the list; errors keep what was decoded before them
    void decode(const Pointer &first);
};

}
