#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "mail/dkim/algorithm.h"
#include "mail/dkim/canonicalized_header.h"
#include "mail/dkim/checked_signatures.h"
#include "mail/dkim/kept_forms.h"
#include "mail/header/object.h"
#include "openssl/types.h"

namespace Zorvane::OpenSSL {
class PublicKey;
}

namespace Zorvane::Dns {
class DkimRecords;
}

namespace Zorvane::Mime {

class DkimSignature;

/**
 *  The work that every check of one message shares, kept in the message's
 *  memo so that checking its signatures one by one costs no more than
 *  checking them together: the index of its header, the canonical form of
 *  each field signed and the digest of the fields a signature's h= selects,
 *  its canonical bodies and body hashes, the keys read from key records and
 *  the answers of the key records looked up. Facts only: each is made when
 *  first needed and holds for every later check, whatever time that check
 *  is given. Owned by the message; used from one thread at a time.
 */
class MessageWork : public ObjectMemo
{
public:
    /** a key record's lookup: its records, or whether the failure was temporary */
    struct Lookup
    {
        std::shared_ptr<const Dns::DkimRecords> records;
        bool temporary = false;
    };
    using Digest = std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)>;

private:
    /**
     *  The digest states of one canonical body and algorithm after every
     *  step of bytes, made as far as asked: a hash of any first part of the
     *  body then costs at most one step beyond a copied state, so that
     *  signatures with many different l= cannot make the body hashed whole
     *  for each of them.
     */
    class Prefixes
    {
    private:
        std::vector<EVP_MD_CTX *> _states;

    public:
        Prefixes() = default;
        Prefixes(const Prefixes &) = delete;
        Prefixes &operator=(const Prefixes &) = delete;
        ~Prefixes();
        /** the raw digest of the first count bytes of the text */
        std::string digest(const std::string &text, const Algorithm &algorithm, size_t count);
    };

    const Object &_object;
    std::optional<HeaderIndex> _index;
    // the form of a short field while it is hashed: no form is kept, a
    // large one is hashed a block at a time as it is made
    std::string _form;

    /** a digest context of the algorithm, started */
    static Digest started(const Algorithm &algorithm);
    /** adds the canonical form of the line and CRLF to the digest */
    void add(EVP_MD_CTX *digest, uint32_t position, bool relaxed);
    // (place, relaxed) of the fields of some size hashed once: one selected
    // again has its form kept, so that no further signature makes it again
    KeptForms _forms;
    // the bytes of the canonical forms of selected fields made so far
    size_t _formBytes = 0;
    // (relaxed, algorithm, SHA-256 of the lines in the order signed): the
    // digest of those fields; the lines are not kept
    std::map<std::tuple<bool, int, std::string>, Digest> _digests;
    // simple, relaxed
    std::optional<std::string> _bodies[2];
    // (relaxed, algorithm, hashed bytes): the hash as base64
    std::map<std::tuple<bool, int, size_t>, std::string> _hashes;
    // (relaxed, algorithm)
    std::map<std::pair<bool, int>, Prefixes> _prefixes;
    // key data: the key read, null when it did not read
    std::map<std::string, std::shared_ptr<const OpenSSL::PublicKey>> _keys;
    // answers only: a name that was not answered in its time may be asked again
    std::map<std::string, Lookup> _lookups;
    // (lower-cased kind): its fields that are checked, for a kind with more than the bound
    std::map<std::string, CheckedSignatures> _checked;
    // where among the places of its kind the last signature asked about was found: a message's
    // signatures are mostly asked about in order, and the next is then beside it
    size_t _finger = 0;

    /** the place of the line the signature was read from when it is beside the finger or the top one, else npos */
    size_t besideFinger(HeaderIndex::Places positions, const DkimSignature &signature);

public:
    explicit MessageWork(const Object &object) : _object(object) {}
    ~MessageWork() override;

    /** the work of the message, made when first asked for */
    static MessageWork &of(const Object &object);

    const HeaderIndex &index();
    /**
     *  The canonical form of the header line at the position, as a
     *  signature's header hash takes it: made at each call, valid until the
     *  next one.
     */
    const std::string &field(size_t position, bool relaxed);
    /**
     *  The digest state after the canonical forms of the lines at the
     *  positions, each followed by CRLF: what every signature that selects
     *  those lines hashes before its own field. Kept with the message. When
     *  the state of the first known positions was kept, it is extended
     *  rather than the lines hashed again (each ARC seal covers the lines of
     *  the one before and three more).
     */
    const EVP_MD_CTX *fields(bool relaxed, const Algorithm &algorithm, const std::vector<uint32_t> &positions,
                             size_t known = 0);
    /** calls its argument with each place of a list of lines, in order; the same every time */
    using Walk = std::function<void(const std::function<void(uint32_t)> &)>;
    /**
     *  The same for the places a walk gives: walked once for the key of the
     *  digest and, when it was not made before, the lines hashed from the
     *  places kept as they were walked when they were no more than keep,
     *  else from a second walk, so that a list of millions of lines costs
     *  no copy of its places beyond what the caller allows.
     */
    const EVP_MD_CTX *fields(bool relaxed, const Algorithm &algorithm, const Walk &walk, size_t keep = 0);
    /**
     *  A copy of the digest state followed by the canonical form of the line
     *  (no CRLF after it), as a signature hashes its own field last: a large
     *  form is hashed a block at a time, never held whole.
     */
    static Digest followed(const EVP_MD_CTX *state, const Line &line, bool relaxed);
    /**
     *  Whether the signature is none of the fields of its kind that the
     *  message gets checked, when it has more than the bound of them
     *  (CheckedSignatures says which).
     */
    bool beyondBound(const DkimSignature &signature, size_t bound);
    /** the bytes of the canonical forms of the fields that signatures selected, made so far */
    size_t formBytes() const { return _formBytes; }
    /** the canonical body in the simple or relaxed form */
    const std::string &body(bool relaxed);
    /** the body hash of the first count bytes of a canonical body (count at most its size) */
    const std::string &hash(bool relaxed, const Algorithm &algorithm, size_t count);
    /** the key of a record's key data, read once; throws OpenSSL's error every time it does not read */
    std::shared_ptr<const OpenSSL::PublicKey> key(const std::string &data);

    /** the answer of a key name asked before, or null */
    const Lookup *lookup(const std::string &name) const;
    /** keeps an answer (records, or a failure that is not temporary); a temporary failure is not kept */
    void lookup(const std::string &name, const Lookup &lookup);
};

}
