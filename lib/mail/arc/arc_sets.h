#pragma once
#include <memory>
#include <string>
#include <vector>

#include "mail/dkim/status.h"

namespace Zorvane::Mime {

class ArcMessageSignature;
class ArcSealSignature;
class Header;

/**
 *  The ARC sets of a message: where its ARC-Authentication-Results,
 *  ARC-Message-Signature and ARC-Seal lines stand, by instance. The header
 *  is not owned and must outlive the locator; positions are indexes into
 *  its lines and stay right only while the header is not edited.
 */
class ArcSets
{
public:
    // the most sets a chain may have: as many as signatures of one kind are checked
    static constexpr int maximum = int(SignatureStatus::checkedSignatures);
    // position of a line that is absent, or present more than once
    static constexpr int none = -1;

private:
    const Header &_header;
    // element n-1 for instance n
    std::vector<int> _results;
    std::vector<int> _signatures;
    std::vector<int> _seals;
    // how many lines of each kind each instance has, element n-1 for instance n
    std::vector<int> _counts;
    // the signature and seal of each instance as read here, so that a check
    // does not read its field again; null where the position is none
    std::vector<std::unique_ptr<ArcMessageSignature>> _readSignatures;
    std::vector<std::unique_ptr<ArcSealSignature>> _readSeals;
    // an ARC line whose instance cannot be read or is outside 1 to 50
    bool _stray = false;
    // the highest instance among the lines read
    int _highest = 0;

    void place(std::vector<int> &positions, int kind, int instance, int position);

public:
    // reads each ARC line once, leniently and without a throw per line
    explicit ArcSets(const Header &header);
    ArcSets(const ArcSets &) = delete;
    ArcSets &operator=(const ArcSets &) = delete;
    virtual ~ArcSets();

    const Header &header() const { return _header; }
    // the highest instance of any ARC line (0 when there is none)
    int highest() const { return _highest; }
    // whether an ARC line could not be read or has an instance outside 1 to 50
    bool stray() const { return _stray; }
    // whether instance is 1 to 50, every set from 1 to it is present with
    // each of its three lines exactly once, and no ARC line is stray
    bool whole(int instance) const;

    // the line positions of instance n (1 to highest()), or none
    int results(int instance) const { return at(_results, instance); }
    int signature(int instance) const { return at(_signatures, instance); }
    int seal(int instance) const { return at(_seals, instance); }
    // the signature and seal at those positions as read leniently, or null
    const ArcMessageSignature *readSignature(int instance) const;
    const ArcSealSignature *readSeal(int instance) const;

private:
    static int at(const std::vector<int> &positions, int instance);
};

}
