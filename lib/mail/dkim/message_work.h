#pragma once
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "mail/dkim/algorithm.h"
#include "mail/dkim/canonicalized_header.h"
#include "mail/header/object.h"
#include "openssl/types.h"

namespace Zorvane::OpenSSL {
class PublicKey;
}

namespace Zorvane::Dns {
class DkimRecords;
}

namespace Zorvane::Mime {

/**
 *  The work that every check of one message shares, kept in the message's
 *  memo so that checking its signatures one by one costs no more than
 *  checking them together: the index of its header, its canonical bodies
 *  and body hashes, the keys read from key records, the key records looked
 *  up, and the time its key lookups may take. Each is made when first
 *  needed. Owned by the message; used from one thread at a time.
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

    using Clock = std::chrono::steady_clock;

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
    // simple, relaxed
    std::optional<std::string> _bodies[2];
    // (relaxed, algorithm, hashed bytes): the hash as base64
    std::map<std::tuple<bool, int, size_t>, std::string> _hashes;
    // (relaxed, algorithm)
    std::map<std::pair<bool, int>, Prefixes> _prefixes;
    // key data: the key read, null when it did not read
    std::map<std::string, std::shared_ptr<const OpenSSL::PublicKey>> _keys;
    std::map<std::string, Lookup> _lookups;
    std::optional<Clock::time_point> _deadline;

public:
    explicit MessageWork(const Object &object) : _object(object) {}
    ~MessageWork() override;

    /** the work of the message, made when first asked for */
    static MessageWork &of(const Object &object);

    const HeaderIndex &index();
    /** the canonical body in the simple or relaxed form */
    const std::string &body(bool relaxed);
    /** the body hash of the first count bytes of a canonical body (count at most its size) */
    const std::string &hash(bool relaxed, const Algorithm &algorithm, size_t count);
    /** the key of a record's key data, read once; throws OpenSSL's error every time it does not read */
    std::shared_ptr<const OpenSSL::PublicKey> key(const std::string &data);

    /** a key name looked up before, or null */
    const Lookup *lookup(const std::string &name) const;
    const Lookup &lookup(const std::string &name, Lookup lookup);
    /**
     *  The end of the time the message's key lookups may take: seconds from
     *  the first time asked, the same from then on.
     */
    Clock::time_point deadline(double seconds);
};

}
