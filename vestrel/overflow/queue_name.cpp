#include "vestrel/overflow/queue_name.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include <strings.h>

#include "toolbox/unique_key.h"

namespace {

// the part of a unique key in the name of a new queue
constexpr size_t keyLength = 8;
// what follows the host in a name: " [", the key and "]"
constexpr size_t tail = keyLength + 3;

// the longest queue name the broker takes, and what a claim adds to the queue's name
constexpr size_t longestName = 255;
constexpr std::string_view claimSuffix = " claim";
// the claim of a name too long to take the suffix: this and a digest of the name
constexpr std::string_view hashedClaim = "vestrel claim ";
// the same for the queue of the instances of a main queue
constexpr std::string_view presenceSuffix = " instances";
constexpr std::string_view hashedPresence = "vestrel instances ";

// FNV-1a: the same digest in every instance and every build
uint64_t digest(const std::string &text)
{
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

// the name with the suffix, or the prefix and a digest of a name too long for the suffix
std::string suffixed(const std::string &name, std::string_view suffix, std::string_view hashed)
{
    if (name.size() + suffix.size() <= longestName) return name + std::string(suffix);
    char hex[17];
    snprintf(hex, sizeof(hex), "%016llx", static_cast<unsigned long long>(digest(name)));
    return std::string(hashed) + hex;
}

}

std::string QueueName::make(std::string_view unicodeHost)
{
    Zorvane::Toolbox::UniqueKey key;
    return std::string(unicodeHost) + " [" + key.substr(0, keyLength) + "]";
}

std::string QueueName::claim(const std::string &name) { return suffixed(name, claimSuffix, hashedClaim); }

std::string QueueName::presence(const std::string &mainQueue)
{
    return suffixed(mainQueue, presenceSuffix, hashedPresence);
}

bool QueueName::isClaim(std::string_view name)
{
    bool suffixed = name.size() >= claimSuffix.size() && name.substr(name.size() - claimSuffix.size()) == claimSuffix;
    return suffixed || name.substr(0, hashedClaim.size()) == hashedClaim;
}

bool QueueName::ownForm(std::string_view name)
{
    if (name.size() <= tail || name.size() > longestName) return false;
    std::string_view end = name.substr(name.size() - tail);
    if (end.substr(0, 2) != " [" || end.back() != ']') return false;
    return std::all_of(end.begin() + 2, end.end() - 1, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

bool QueueName::ownName(std::string_view name, std::string_view unicodeHost)
{
    if (!ownForm(name) || name.size() - tail != unicodeHost.size()) return false;
    // as the host's name was written: the letters of its ASCII part in any case
    return strncasecmp(name.data(), unicodeHost.data(), unicodeHost.size()) == 0;
}
