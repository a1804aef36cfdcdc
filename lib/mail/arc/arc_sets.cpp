/*
 * Walks a header once, sorting each ARC line by kind and instance into position tables, and keeps
 * the leniently read signature and seal so later checks need not read them again. place grows
 * every table together up to the highest instance seen and counts lines per kind and instance, so
 * a repeated line turns its position to none. whole then requires every set from 1 up and no stray
 * line, and lookups by instance go through at, which gives none outside the tables.
 */
#include "mail/arc/arc_sets.h"

#include "mail/arc/arc_signatures.h"
#include "mail/header/header.h"
#include "mail/results/arc_authentication_results.h"

namespace Zorvane::Mime {

namespace {

// The values double as column offsets into _counts, three per instance; kinds also marks a line
// that is not ARC.
enum Kind { resultsLine = 0, signatureLine = 1, sealLine = 2, kinds = 3 };

// the kind of an ARC line, or kinds for any other line
Kind kindOf(const Line &line)
{
    // Static, so the three keys are built once; their order must match the enum values, since the
    // index found is returned as the kind.
    static const Key names[kinds] = {Key("ARC-Authentication-Results"), Key("ARC-Message-Signature"), Key("ARC-Seal")};
    for (int kind = 0; kind < kinds; ++kind)
        if (line.key().same(names[kind])) return Kind(kind);
    return kinds;
}

// the lenient reading of an ARC signature field, or null where it would throw
template <class Signature> std::unique_ptr<Signature> lenient(const Value &value)
{
    const char *refused = nullptr;
    auto read = std::make_unique<Signature>(value.data(), value.size(), refused);
    return refused == nullptr ? std::move(read) : nullptr;
}

}

ArcSets::ArcSets(const Header &header) : _header(header)
{
    const auto &lines = header.lines();
    for (size_t position = 0; position < lines.size(); ++position) {
        const Line &line = lines[position];
        const Kind kind = kindOf(line);
        if (kind == kinds) continue;
        const Value &value = line.value();
        // each line read once, without a throw: a message may hold millions
        std::unique_ptr<ArcMessageSignature> signature;
        std::unique_ptr<ArcSealSignature> seal;
        int instance = 0;
        bool named = false;
        if (kind == resultsLine) {
            named = ArcAuthenticationInstance::read(value.data(), value.size(), instance);
        } else if (kind == signatureLine) {
            signature = lenient<ArcMessageSignature>(value);
            named = signature != nullptr;
            if (named) instance = signature->instance();
        } else {
            seal = lenient<ArcSealSignature>(value);
            named = seal != nullptr;
            if (named) instance = seal->instance();
        }
        // A line whose instance cannot be read or is out of range marks the whole header stray,
        // which makes whole false for every instance, not just for the one it names.
        if (!named || instance < 1 || instance > maximum) {
            _stray = true;
            continue;
        }
        std::vector<int> &positions = kind == resultsLine ? _results : kind == signatureLine ? _signatures : _seals;
        place(positions, kind, instance, int(position));
        // a second line of the kind leaves none usable, nor its reading kept
        if (kind == signatureLine)
            _readSignatures[instance - 1] = _signatures[instance - 1] == none ? nullptr : std::move(signature);
        if (kind == sealLine) _readSeals[instance - 1] = _seals[instance - 1] == none ? nullptr : std::move(seal);
    }
}

ArcSets::~ArcSets() = default;

void ArcSets::place(std::vector<int> &positions, int kind, int instance, int position)
{
    if (instance > _highest) {
        _highest = instance;
        // Every table grows at once to the new highest, so any index below _highest is valid in
        // each; a first line with instance 3 leaves instances 1 and 2 at none with zero counts.
        _results.resize(instance, none);
        _signatures.resize(instance, none);
        _seals.resize(instance, none);
        _counts.resize(size_t(instance) * kinds, 0);
        _readSignatures.resize(instance);
        _readSeals.resize(instance);
    }
    int &count = _counts[size_t(instance - 1) * kinds + kind];
    // a second line of the same kind and instance leaves neither usable
    positions[instance - 1] = ++count == 1 ? position : none;
}

bool ArcSets::whole(int instance) const
{
    if (_stray || instance < 1 || instance > _highest) return false;
    // The sets below the one asked for must be whole too: instance 2 fails when set 1 lacks its
    // seal.
    for (int n = 1; n <= instance; ++n)
        if (results(n) == none || signature(n) == none || seal(n) == none) return false;
    return true;
}

const ArcMessageSignature *ArcSets::readSignature(int instance) const
{
    // Going through signature() first keeps an instance outside 1 to highest from indexing the
    // vector.
    return signature(instance) == none ? nullptr : _readSignatures[instance - 1].get();
}

const ArcSealSignature *ArcSets::readSeal(int instance) const
{
    return seal(instance) == none ? nullptr : _readSeals[instance - 1].get();
}

int ArcSets::at(const std::vector<int> &positions, int instance)
{
    if (instance < 1 || size_t(instance) > positions.size()) return none;
    return positions[instance - 1];
}

}
