#pragma once
// What the header.b tests of several programs share: the values the
// prefixes give, and b= values made to look alike.
#include <string>
#include <utility>
#include <vector>

#include "mail/results/signature_prefixes.h"

namespace MailTest {

// each signature's b= and whether a result reports it
using Signatures = std::vector<std::pair<std::string, bool>>;

/** the header.b values the prefixes give each result after all are added, by the signature's index */
inline std::vector<std::string> prefixes(const Signatures &signatures)
{
    using Zorvane::Mime::SignaturePrefixes;
    SignaturePrefixes made;
    std::vector<std::string> values(signatures.size());
    for (size_t index = 0; index < signatures.size(); ++index) {
        const auto &[b, reported] = signatures[index];
        for (const auto &[result, value] : made.add(b, reported ? index : SignaturePrefixes::noResult))
            values.at(result) = value;
    }
    return values;
}

/** a b= that shares its first six characters with every other one made here */
inline std::string lookAlike(size_t number)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text(6, 'A');
    for (int place = 3; place >= 0; --place) text += digits[(number >> (6 * place)) & 63];
    return text;
}

}
