#pragma once
#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "json/pointer.h"
#include "json/value.h"

/**
 *  One filter: a JSON pointer in which a token "*" stands for every element
 *  of an array. find() lists the concrete pointers the filter selects in one
 *  document, in document order; remove() takes them out of the document.
 *  A member whose name is "*" cannot be selected: every such token is a
 *  wildcard.
 */
class WildcardPointer
{
private:
    Zorvane::JSON::Pointer _pointer;
    // whether any token is exactly "*"
    bool _wildcard;

public:
    // throws std::runtime_error("Invalid JSON pointer") for text that is not
    // empty and does not begin with "/"
    WildcardPointer(const char *text, size_t length);
    explicit WildcardPointer(const std::string &text) : WildcardPointer(text.data(), text.size()) {}
    virtual ~WildcardPointer() = default;

    /**
     *  Splits a filter option at every blank, each piece one filter in the
     *  given order: two blanks in a row or one at the start give an empty
     *  filter, one at the end adds none, an empty text gives no filter.
     *  Throws std::runtime_error("Could not parse filter list: " + reason).
     */
    static std::vector<WildcardPointer> list(const std::string &text);

    bool wildcard() const { return _wildcard; }
    const Zorvane::JSON::Pointer &pointer() const { return _pointer; }

    /**
     *  Appends the pointers this filter selects in the document, in document
     *  order (depth first, array positions ascending); with dash every array
     *  position is written "-". Returns whether anything matched; a result
     *  that is not empty on entry is left alone and gives false.
     */
    bool find(const Zorvane::JSON::Value &document, std::vector<Zorvane::JSON::Pointer> &result, bool dash) const;

    /**
     *  Collects the pointer texts that match from token index on below value;
     *  each text is a suffix to put after the path that led to value.
     */
    bool find_recursive(const Zorvane::JSON::Value &value, size_t index, std::vector<std::string> &texts,
                        bool dash) const;

    /**
     *  Removes everything the filter selects, as find() would list it: one
     *  walk down the branches the tokens select, each match taken out of the
     *  container the walk holds (never looked up from the document again),
     *  so the cost is that of the walk, in proportion to the document. A
     *  wildcard over an array empties it, the last element first. Returns the
     *  number of members and elements removed; the empty filter removes nothing.
     *  A walk that finds the stop flag set gives up, what it removed so far gone.
     */
    size_t remove(const Zorvane::JSON::Value &document, const std::atomic<bool> *stop = nullptr) const;

private:
    // removes what the tokens from index on select below value
    size_t remove_below(const Zorvane::JSON::Value &value, size_t index, const std::atomic<bool> *stop) const;
};
