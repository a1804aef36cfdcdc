#include "mail/arc/arc_sets.h"

#include "mail/arc/arc_signatures.h"
#include "mail/header/header.h"
#include "mail/results/arc_authentication_results.h"

namespace Zorvane::Mime {

namespace {

enum Kind { resultsLine = 0, signatureLine = 1, sealLine = 2, kinds = 3 };

// the kind of an ARC line, or kinds for any other line
Kind kindOf(const Line &line)
{
    static const Key names[kinds] = {Key("ARC-Authentication-Results"), Key("ARC-Message-Signature"), Key("ARC-Seal")};
    for (int kind = 0; kind < kinds; ++kind)
        if (line.key().same(names[kind])) return Kind(kind);
    return kinds;
}

// the instance a line names; throws when it names none
int instanceOf(Kind kind, const Line &line)
{
    const Value &value = line.value();
    if (kind == resultsLine) return ArcAuthenticationInstance(value.data(), value.size()).instance();
    if (kind == signatureLine) return ArcMessageSignature(value.data(), value.size(), false).instance();
    return ArcSealSignature(value.data(), value.size(), false).instance();
}

}

ArcSets::ArcSets(const Header &header) : _header(header)
{
    const auto &lines = header.lines();
    for (size_t position = 0; position < lines.size(); ++position) {
        Kind kind = kindOf(lines[position]);
        if (kind == kinds) continue;
        int instance = 0;
        try {
            instance = instanceOf(kind, lines[position]);
        } catch (const std::exception &) {
            _stray = true;
            continue;
        }
        if (instance < 1 || instance > maximum) {
            _stray = true;
            continue;
        }
        std::vector<int> &positions = kind == resultsLine ? _results : kind == signatureLine ? _signatures : _seals;
        place(positions, kind, instance, int(position));
    }
}

void ArcSets::place(std::vector<int> &positions, int kind, int instance, int position)
{
    if (instance > _highest) {
        _highest = instance;
        _results.resize(instance, none);
        _signatures.resize(instance, none);
        _seals.resize(instance, none);
        _counts.resize(size_t(instance) * kinds, 0);
    }
    int &count = _counts[size_t(instance - 1) * kinds + kind];
    // a second line of the same kind and instance leaves neither usable
    positions[instance - 1] = ++count == 1 ? position : none;
}

bool ArcSets::whole(int instance) const
{
    if (_stray || instance < 1 || instance > _highest) return false;
    for (int n = 1; n <= instance; ++n)
        if (results(n) == none || signature(n) == none || seal(n) == none) return false;
    return true;
}

int ArcSets::at(const std::vector<int> &positions, int instance)
{
    if (instance < 1 || size_t(instance) > positions.size()) return none;
    return positions[instance - 1];
}

}
