/*
 * Keeps, for each DKIM b= value added, the length of leading part that tells it apart from its
 * sorted neighbours and from signatures recorded without a result. It reports which results must
 * rewrite their header.b when that length grows. Signatures sit in a sorted map, so a signature's
 * longest shared prefix with any other entry is with an adjacent one. Each add returns the
 * updates, pairs of result index and prefix, for the caller to apply.
 */
#include "mail/results/signature_prefixes.h"

#include <algorithm>

namespace Zorvane::Mime {

size_t SignaturePrefixes::length(Entry entry) const
{
    const std::string &signature = entry->first;
    using Shared = UnreportedSignatures;
    // a copy of the same signature cannot be told apart by any part of it
    size_t length = entry->second.count > 1 ? signature.size() : shortest;
    // The length is the largest of these needs, each one past an overlap; for example, neighbours
    // sharing 10 characters need 11, capped below by the signature's size and longest.
    length = std::max(length, entry->second.unreported + 1);
    if (entry != _signatures.begin()) length = std::max(length, Shared::common(std::prev(entry)->first, signature) + 1);
    if (std::next(entry) != _signatures.end())
        length = std::max(length, Shared::common(signature, std::next(entry)->first) + 1);
    return std::min({length, signature.size(), longest});
}

void SignaturePrefixes::update(Entry entry, std::vector<Update> &updates)
{
    Signature &found = entry->second;
    const size_t now = length(entry);
    // An unchanged length needs no rewrite.
    if (now == found.length) return;
    found.length = now;
    for (size_t index : found.results) updates.emplace_back(index, entry->first.substr(0, now));
}

std::vector<SignaturePrefixes::Update> SignaturePrefixes::addUnreported(std::string_view signature)
{
    std::vector<Update> updates;
    const auto raise = [&](Entry entry, size_t shared) {
        // Only a longer overlap raises what an entry needs.
        if (shared <= entry->second.unreported) return;
        entry->second.unreported = shared;
        update(entry, updates);
    };
    const Entry after = _signatures.lower_bound(signature);
    if (after != _signatures.end() && after->first == signature) {
        // An unreported copy of a reported signature overlaps it whole, so that entry needs its
        // full text.
        raise(after, signature.size());
    } else {
        if (after != _signatures.end()) raise(after, UnreportedSignatures::common(after->first, signature));
        if (after != _signatures.begin())
            raise(std::prev(after), UnreportedSignatures::common(std::prev(after)->first, signature));
    }
    // Recorded so that signatures added later start with their overlap through shared.
    _unreported.add(signature);
    return updates;
}

std::vector<SignaturePrefixes::Update> SignaturePrefixes::add(std::string_view signature, size_t result)
{
    if (result == noResult) return addUnreported(signature);
    Entry entry = _signatures.lower_bound(signature);
    const bool made = entry == _signatures.end() || entry->first != signature;
    if (made) {
        entry = _signatures.emplace_hint(entry, std::string(signature), Signature{});
        // A new entry starts with its overlap against the signatures recorded without a result.
        entry->second.unreported = _unreported.shared(signature);
    }
    ++entry->second.count;
    entry->second.results.push_back(result);
    std::vector<Update> updates;
    // the results given before keep theirs while it still holds
    const size_t before = entry->second.length;
    update(entry, updates);
    // When the length did not grow, update reported nothing, so the new result is given the prefix
    // at the current length here.
    if (entry->second.length == before) updates.emplace_back(result, entry->first.substr(0, before));
    // only the new signature's neighbours have a new closest look-alike
    if (made && entry != _signatures.begin()) update(std::prev(entry), updates);
    if (made && std::next(entry) != _signatures.end()) update(std::next(entry), updates);
    return updates;
}

}
