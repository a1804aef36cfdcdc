#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mime/fields/param_key.h"
#include "mime/fields/param_span.h"

namespace Zorvane::Mime {

/**
 *  Collects the sectioned parameters (name*0=, name*1= ...) of a list being
 *  read and joins them into the list's entries and store (neither owned),
 *  after the parameters already there, in the order their sections 0 were
 *  read. Sections without a section 0, and those after a missing number,
 *  are dropped; a name whose section 0 comes twice makes two parameters,
 *  the second joined from the second of each section. The sections are put
 *  in order once, by name and number, and joined from there: a list of
 *  millions costs n log n, never a search per section. A section is 24
 *  bytes and its place in the order 4, its value where it stands in the
 *  text (or unescaped into one buffer of all); a joined value is written
 *  into the store once.
 */
class PartialParams
{
private:
    /** one section as read: where its name stands in the text and its value, its number, whether it is extended */
    struct Section
    {
        ParamSpan name;
        // in the text, or in _unescaped when stored; once joined (a section
        // 0), the joined value in the store
        ParamSpan value;
        uint32_t number = 0;
        bool extended = false;
    };

    const char *_text;
    std::string *_store;
    std::vector<ParamEntry> *_entries;
    // in the order read
    std::vector<Section> _sections;
    // the values of quoted sections that had something to unescape
    std::string _unescaped;
    // the name of the charset a value is decoded from, kept for the next
    std::string _charset;

    // where the sections of one number start among the sections of a name,
    // in order of number and the end of the last: kept for the next name
    using Runs = std::vector<const uint32_t *>;

    const char *data(const ParamSpan &value) const;
    void append(const Section &section) const;
    // the value of the nth section 0 of a name: joined from the nth section
    // of each run, as far as the runs hold one
    void join(Section &first, const Runs &runs, size_t nth);
    void decode(const Section &first, const Runs &runs, size_t nth);
    // joins the sections of one name, given in order of their number (the
    // order read among equal numbers)
    void joinName(const uint32_t *begin, const uint32_t *end, Runs &runs);

public:
    PartialParams(const char *text, std::string *store, std::vector<ParamEntry> *entries)
        : _text(text), _store(store), _entries(entries)
    {}
    PartialParams(const PartialParams &) = delete;
    PartialParams &operator=(const PartialParams &) = delete;
    virtual ~PartialParams() = default;

    void reserve(size_t sections);
    // a sectioned parameter whose key stands at an offset of the text and
    // its value (of the size its refusal measured) at another
    void add(const ParamKey &key, size_t offset, size_t value, size_t size);
    // joins what was added and appends it to the entries
    void join();

    // the names of sections this thread compared so far, as they were put
    // in order: what joining costs, for tests to count
    static uint64_t compared();
};

}
