#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "mime/fields/param.h"

namespace Zorvane::Mime {

/**
 *  Collects the sectioned parameters (name*0=, name*1= ...) of a list being
 *  parsed and, when it is destroyed, joins them and appends the results to
 *  the list (not owned), after the parameters already there, in the order
 *  their sections 0 were read. Sections without a section 0, and those
 *  after a missing number, are dropped; a name whose section 0 comes twice
 *  makes two parameters, the second joined from the second of each
 *  section. The sections are put in order once, by name and number, and
 *  joined from there: a list of millions costs n log n, never a search per
 *  section.
 */
class PartialParams
{
private:
    using Pointer = std::shared_ptr<Param>;

    std::vector<Pointer> *_params;
    // in the order read
    std::vector<Pointer> _collected;

    // where the sections of one number start among the sections of a name,
    // in order of number and the end of the last: kept for the next name
    using Runs = std::vector<const uint32_t *>;

    // the value of the nth section 0 of a name: joined from the nth section
    // of each run, as far as the runs hold one
    void join(const Pointer &first, const Runs &runs, size_t nth) const;
    // joins the sections of one name, given in order of their number (the
    // order read among equal numbers)
    void joinName(const uint32_t *begin, const uint32_t *end, Runs &runs) const;
    void join();

public:
    explicit PartialParams(std::vector<Pointer> *params) : _params(params) {}
    PartialParams(const PartialParams &) = delete;
    PartialParams &operator=(const PartialParams &) = delete;
    virtual ~PartialParams();

    void add(const Pointer &param);

    // the names of sections this thread compared so far, as they were put
    // in order: what joining costs, for tests to count
    static uint64_t compared();
};

}
