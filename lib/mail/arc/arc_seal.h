#pragma once

namespace Zorvane::OpenSSL {
class PublicKey;
}

namespace Zorvane::Mime {

class ArcSealSignature;
class ArcSets;
class Object;

/**
 *  The check of one ARC-Seal over the ARC sets 1 to its instance, relaxed,
 *  itself last with its b= value removed. Gives null when the seal
 *  verifies, else the reason of a permanent error. Never throws. Given the
 *  message whose header the sets locate, the fields are canonicalized and
 *  hashed through its memo, once for all the seals that cover them.
 */
const char *arc_seal_failure(const ArcSealSignature &seal, const ArcSets &sets, const OpenSSL::PublicKey &key,
                             const Object *object = nullptr);

// the reasons besides those of the DKIM verification
namespace ArcReasons {
// the instance is outside 1 to 50, or a set up to it is missing or repeated
inline constexpr const char *brokenSets = "ARC sets missing or repeated";
// signed with a digest no longer safe
inline constexpr const char *sha1 = "SHA-1 signatures are not accepted";
inline constexpr const char *incomplete = "Not all parameters set in signature";
inline constexpr const char *mismatch = "Header hash does not match";
inline constexpr const char *exception = "Unknown, caught exception";
// a seal signs no header list of its own
inline constexpr const char *headerList = "ARC-Seal with a header list";
// a tag of the seal breaks the tag-list grammar
inline constexpr const char *malformed = "ARC-Seal tag list is malformed";
}

}
