#pragma once
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/results/unreported_signatures.h"

namespace Zorvane::Mime {

/**
 *  The header.b values of the DKIM results of one Authentication-Results
 *  value: the shortest leading part of each signature's b= (at least 8
 *  characters) that no other signature added to it begins with, so that a
 *  reader tells the message's signatures apart without the field carrying
 *  whole signatures. A part that would pass a line is cut at longest: only
 *  copies made to look alike share that much. Adding a signature can make
 *  the parts of the results near it longer; add() says which. A value
 *  object.
 */
class SignaturePrefixes
{
public:
    static constexpr size_t shortest = 8;
    // with " header.b=", quotes and a backslash before every character,
    // still within a line of 998 characters
    static constexpr size_t longest = 480;
    static constexpr size_t noResult = size_t(-1);

    /** a result's index and its header.b value */
    using Update = std::pair<size_t, std::string>;

private:
    /** the signatures of one b= that results report */
    struct Signature
    {
        // how many signatures added with this b= are reported
        size_t count = 0;
        // the results that report them
        std::vector<size_t> results;
        // the length of their header.b as last given
        size_t length = 0;
        // the longest leading part a signature not reported shares with
        // this b= (all of it for a copy)
        size_t unreported = 0;
    };
    // the reported ones by b=, sorted: a signature's closest look-alikes are its neighbours
    std::map<std::string, Signature, std::less<>> _signatures;
    // those not reported, which may be millions, kept without a node each
    UnreportedSignatures _unreported{longest};

    using Entry = std::map<std::string, Signature, std::less<>>::iterator;
    /** the length of the header.b of the entry's results */
    size_t length(Entry entry) const;
    /** the entry's header.b made again, and given for every result of it when it changed */
    void update(Entry entry, std::vector<Update> &updates);
    /** a signature not reported: only the reported ones it falls between can come to look more like another */
    std::vector<Update> addUnreported(std::string_view signature);

public:
    SignaturePrefixes() = default;
    virtual ~SignaturePrefixes() = default;

    /**
     *  Adds a signature's b= (without white space), reported by the result
     *  at the index, or by none (noResult: a signature not reported on its
     *  own, which others must still be told apart from). Gives the header.b
     *  of every result whose value is new: the result given and those of
     *  the signatures nearest it.
     */
    std::vector<Update> add(std::string_view signature, size_t result);
};

}
