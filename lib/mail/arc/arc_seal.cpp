#include "mail/arc/arc_seal.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "filter/base64_text.h"
#include "mail/arc/arc_sets.h"
#include "mail/arc/arc_signatures.h"
#include "mail/dkim/algorithm.h"
#include "mail/dkim/canonicalized_header.h"
#include "mail/dkim/key_fitness.h"
#include "mail/dkim/message_work.h"
#include "mail/header/header.h"
#include "openssl/public_key.h"
#include "openssl/signature.h"

namespace Zorvane::Mime {

namespace {

// the places of the ARC lines of sets 1 to instance, in the order the seal signs them
std::vector<size_t> covered(const ArcSets &sets, int instance)
{
    std::vector<size_t> positions;
    for (int n = 1; n <= instance; ++n) {
        positions.push_back(size_t(sets.results(n)));
        positions.push_back(size_t(sets.signature(n)));
        if (n < instance) positions.push_back(size_t(sets.seal(n)));
    }
    return positions;
}

/**
 *  The digest state of the lines the seal of the instance covers. The lines
 *  of each seal are those of the seal before, its seal and two more, so the
 *  state of each instance extends that of the one before: each field of the
 *  sets is hashed once for all the seals, however large it is.
 */
const EVP_MD_CTX *coveredDigest(MessageWork &work, const Algorithm &algorithm, const ArcSets &sets, int instance)
{
    const EVP_MD_CTX *state = nullptr;
    std::vector<uint32_t> positions;
    for (int n = 1; n <= instance; ++n) {
        const size_t known = positions.size();
        if (n > 1) positions.push_back(uint32_t(sets.seal(n - 1)));
        positions.push_back(uint32_t(sets.results(n)));
        positions.push_back(uint32_t(sets.signature(n)));
        state = work.fields(true, algorithm, positions, known);
    }
    return state;
}

// the seal's own line without its b= value: one copy of a field that may be megabytes
std::string naked(const ArcSets &sets, int instance)
{
    const Value &value = sets.header().lines()[size_t(sets.seal(instance))].value();
    std::string field = "ARC-Seal:";
    NakedSignature::append(value.data(), value.size(), field);
    return field;
}

// the ARC lines of sets 1 to instance and the seal itself without its b= value
std::string canonical(const ArcSets &sets, int instance)
{
    CanonicalizedHeader header(Capabilities::utf8(), false);
    for (size_t position : covered(sets, instance)) header.add(sets.header().lines()[position]);
    const std::string text = naked(sets, instance);
    header.add(Line(text.data(), text.size()));
    return std::move(header).text();
}

}

const char *arc_seal_failure(const ArcSealSignature &seal, const ArcSets &sets, const OpenSSL::PublicKey &key,
                             const Object *object)
{
    try {
        // a seal read leniently skips what it cannot read, which the sealer may not have meant
        if (!seal.wellFormed()) return ArcReasons::malformed;
        if (!seal.complete()) return ArcReasons::incomplete;
        if (seal.has("h")) return ArcReasons::headerList;
        if (!sets.whole(seal.instance())) return ArcReasons::brokenSets;
        Algorithm algorithm(seal.algorithm());
        if (algorithm.value() == Algorithm::rsa_sha1) return ArcReasons::sha1;
        if (const char *unfit = unfitKey(key)) return unfit;
        OpenSSL::Signature signature(key.key(), algorithm.digestName(), Filter::base64_decoded(seal.signature()));
        if (object != nullptr && &object->header() == &sets.header()) {
            // each field of the sets canonicalized once for all the seals of the
            // message, the seal's own form hashed after them as it is made
            const EVP_MD_CTX *fields = coveredDigest(MessageWork::of(*object), algorithm, sets, seal.instance());
            const std::string own = naked(sets, seal.instance());
            const MessageWork::Digest digest = MessageWork::followed(fields, Line(own.data(), own.size()), true);
            return signature.verify(digest.get(), "", 0) ? nullptr : ArcReasons::mismatch;
        }
        std::string text = canonical(sets, seal.instance());
        return signature.verify(text.data(), text.size()) ? nullptr : ArcReasons::mismatch;
    } catch (const std::exception &) {
        return ArcReasons::exception;
    }
}

}
