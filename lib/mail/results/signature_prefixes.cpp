#include "mail/results/signature_prefixes.h"

#include <algorithm>

namespace Zorvane::Mime {

namespace {

/** the length of the part both begin with */
size_t common(const std::string &a, const std::string &b)
{
    auto [left, right] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    (void)right;
    return size_t(left - a.begin());
}

}

size_t SignaturePrefixes::length(Entry entry) const
{
    const std::string &signature = entry->first;
    // a copy of the same signature cannot be told apart by any part of it
    size_t length = entry->second.count > 1 ? signature.size() : shortest;
    if (entry != _signatures.begin()) length = std::max(length, common(std::prev(entry)->first, signature) + 1);
    if (std::next(entry) != _signatures.end())
        length = std::max(length, common(signature, std::next(entry)->first) + 1);
    return std::min({length, signature.size(), longest});
}

std::vector<SignaturePrefixes::Update> SignaturePrefixes::add(const std::string &signature, size_t result)
{
    auto [entry, made] = _signatures.try_emplace(signature);
    ++entry->second.count;
    if (result != noResult) entry->second.results.push_back(result);
    // only the new signature's neighbours have a new closest look-alike
    std::vector<Entry> changed = {entry};
    if (made && entry != _signatures.begin()) changed.push_back(std::prev(entry));
    if (made && std::next(entry) != _signatures.end()) changed.push_back(std::next(entry));
    std::vector<Update> updates;
    for (Entry item : changed) {
        Signature &found = item->second;
        if (found.results.empty()) continue;
        const size_t now = length(item);
        // the results given before keep theirs while it still holds
        if (now != found.length) {
            found.length = now;
            for (size_t index : found.results) updates.emplace_back(index, item->first.substr(0, now));
        } else if (item == entry && result != noResult) {
            updates.emplace_back(result, item->first.substr(0, now));
        }
    }
    return updates;
}

}
