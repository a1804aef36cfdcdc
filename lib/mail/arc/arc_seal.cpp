#include "mail/arc/arc_seal.h"

#include <algorithm>

#include "filter/base64_text.h"
#include "mail/arc/arc_sets.h"
#include "mail/arc/arc_signatures.h"
#include "mail/dkim/algorithm.h"
#include "mail/dkim/canonicalized_header.h"
#include "mail/dkim/key_fitness.h"
#include "mail/header/header.h"
#include "openssl/public_key.h"
#include "openssl/signature.h"

namespace Zorvane::Mime {

namespace {

// the ARC lines of sets 1 to instance and the seal itself without its b= value
std::string canonical(const ArcSets &sets, int instance)
{
    const auto &lines = sets.header().lines();
    CanonicalizedHeader header(Capabilities::utf8(), false);
    for (int n = 1; n <= instance; ++n) {
        header.add(lines[size_t(sets.results(n))]);
        header.add(lines[size_t(sets.signature(n))]);
        if (n < instance) header.add(lines[size_t(sets.seal(n))]);
    }
    const Value &value = lines[size_t(sets.seal(instance))].value();
    std::string text = "ARC-Seal:" + NakedSignature(value.data(), value.size()).text();
    header.add(Line(text.data(), text.size()));
    return header.text();
}

}

const char *arc_seal_failure(const ArcSealSignature &seal, const ArcSets &sets, const OpenSSL::PublicKey &key)
{
    try {
        // a seal read leniently skips what it cannot read, which the sealer may not have meant
        if (!seal.wellFormed()) return ArcReasons::malformed;
        if (!seal.complete()) return ArcReasons::incomplete;
        if (std::find(seal.names().begin(), seal.names().end(), "h") != seal.names().end())
            return ArcReasons::headerList;
        if (!sets.whole(seal.instance())) return ArcReasons::brokenSets;
        Algorithm algorithm(seal.algorithm());
        if (algorithm.value() == Algorithm::rsa_sha1) return ArcReasons::sha1;
        if (const char *unfit = unfitKey(key)) return unfit;
        OpenSSL::Signature signature(key.key(), algorithm.digestName(), Filter::base64_decoded(seal.signature()));
        std::string text = canonical(sets, seal.instance());
        return signature.verify(text.data(), text.size()) ? nullptr : ArcReasons::mismatch;
    } catch (const std::exception &) {
        return ArcReasons::exception;
    }
}

}
