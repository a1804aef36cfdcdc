#include "mail/dkim/message_work.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "filter/base64_text.h"
#include "filter/result.h"
#include "mail/dkim/canonical_body.h"
#include "mail/dkim/chars.h"
#include "mail/dkim/signature.h"
#include "mail/header/line.h"
#include "mime/fields/capabilities.h"
#include "openssl/functions.h"
#include "openssl/public_key.h"
#include "resolver/records/dkim_record.h"

namespace Zorvane::Mime {

namespace {

// the bytes between two kept digest states
constexpr size_t step = 65536;
// the longest digest of the algorithms (SHA-512)
constexpr size_t longestDigest = 64;
// the size of a field whose canonical form is hashed a block at a time as it is made
constexpr size_t streamedForm = 1024;
// the bytes of such a form held before they are hashed
constexpr size_t heldBlock = 65536;
// the size of a field whose canonical form is kept once a second signature
// selects it: a smaller one costs no more to make again than the name that
// selects it costs to read
constexpr size_t keptForm = 64;

/** a digest context or the OpenSSL error */
EVP_MD_CTX *context()
{
    EVP_MD_CTX *made = OpenSSL::EVP_MD_CTX_new();
    if (made == nullptr) throw std::bad_alloc();
    return made;
}

void check(int done)
{
    if (done != 1) throw std::runtime_error("digest failed");
}

/** a list of places as the key of its digest: 32 bytes, however long the list */
std::string listed(const uint32_t *places, size_t count)
{
    unsigned char out[32];
    OpenSSL::SHA256(reinterpret_cast<const unsigned char *>(places), count * sizeof(uint32_t), out);
    return std::string(reinterpret_cast<const char *>(out), sizeof out);
}

/**
 *  The canonical form of one field hashed as it is made, a block at a time,
 *  so that a large field (one of millions of bare CR each written as a line
 *  end) is never held whole. The line end that closes a simple form is held
 *  back until the end, where it is dropped.
 */
class HashedForm : public Filter::Result
{
private:
    EVP_MD_CTX *_digest;
    bool _simple;
    std::string _held;
    CanonicalizedHeader::Relaxed _relaxed{&_held};

    void pass(size_t keep)
    {
        if (_held.size() <= keep) return;
        check(OpenSSL::EVP_DigestUpdate(_digest, _held.data(), _held.size() - keep));
        hashed += _held.size() - keep;
        _held.erase(0, _held.size() - keep);
    }

public:
    // the bytes hashed
    size_t hashed = 0;

    HashedForm(EVP_MD_CTX *digest, bool simple) : _digest(digest), _simple(simple) {}
    using Filter::Result::append;
    size_t append(const char *data, size_t size, bool persistent) override
    {
        for (size_t done = 0; done < size;) {
            const size_t piece = std::min(size - done, heldBlock);
            if (_simple) _held.append(data + done, piece);
            else _relaxed.append(data + done, piece, persistent);
            done += piece;
            if (_held.size() >= heldBlock) pass(_simple ? 2 : 0);
        }
        return size;
    }
    void finish()
    {
        if (_simple && _held.size() >= 2 && _held.compare(_held.size() - 2, 2, "\r\n") == 0)
            _held.resize(_held.size() - 2);
        pass(0);
    }
};

/** the same key of places given one by one, a block at a time */
class Listed
{
private:
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> _digest{context(), OpenSSL::EVP_MD_CTX_free};
    uint32_t _block[1024];
    size_t _held = 0;

    void flush()
    {
        check(OpenSSL::EVP_DigestUpdate(_digest.get(), _block, _held * sizeof(uint32_t)));
        _held = 0;
    }

public:
    Listed()
    {
        const EVP_MD *md = OpenSSL::EVP_get_digestbyname("sha256");
        if (md == nullptr) throw std::runtime_error("unknown digest");
        check(OpenSSL::EVP_DigestInit_ex(_digest.get(), md, nullptr));
    }
    void add(uint32_t place)
    {
        _block[_held++] = place;
        if (_held == std::size(_block)) flush();
    }
    std::string key()
    {
        flush();
        unsigned char out[longestDigest];
        unsigned int size = 0;
        check(OpenSSL::EVP_DigestFinal_ex(_digest.get(), out, &size));
        return std::string(reinterpret_cast<const char *>(out), size);
    }
};

}

MessageWork::Prefixes::~Prefixes()
{
    for (EVP_MD_CTX *state : _states) OpenSSL::EVP_MD_CTX_free(state);
}

std::string MessageWork::Prefixes::digest(const std::string &text, const Algorithm &algorithm, size_t count)
{
    if (count > text.size()) throw std::runtime_error("body length exceeds the canonical body");
    if (_states.empty()) {
        EVP_MD_CTX *first = context();
        _states.push_back(first);
        const EVP_MD *md = OpenSSL::EVP_get_digestbyname(algorithm.digestName());
        if (md == nullptr) throw std::runtime_error("unknown digest");
        check(OpenSSL::EVP_DigestInit_ex(first, md, nullptr));
    }
    const size_t last = count / step;
    while (_states.size() <= last) {
        EVP_MD_CTX *next = context();
        _states.push_back(next);
        check(OpenSSL::EVP_MD_CTX_copy_ex(next, _states[_states.size() - 2]));
        check(OpenSSL::EVP_DigestUpdate(next, text.data() + (_states.size() - 2) * step, step));
    }
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> rest(context(), OpenSSL::EVP_MD_CTX_free);
    check(OpenSSL::EVP_MD_CTX_copy_ex(rest.get(), _states[last]));
    check(OpenSSL::EVP_DigestUpdate(rest.get(), text.data() + last * step, count - last * step));
    unsigned char out[longestDigest];
    unsigned int size = 0;
    check(OpenSSL::EVP_DigestFinal_ex(rest.get(), out, &size));
    return std::string(reinterpret_cast<const char *>(out), size);
}

MessageWork::~MessageWork() = default;

MessageWork &MessageWork::of(const Object &object)
{
    if (auto *work = dynamic_cast<MessageWork *>(object.memo())) return *work;
    auto work = std::make_unique<MessageWork>(object);
    MessageWork &made = *work;
    object.memo(std::move(work));
    return made;
}

const HeaderIndex &MessageWork::index()
{
    if (!_index) _index.emplace(_object.header());
    return *_index;
}

const std::string &MessageWork::field(size_t position, bool relaxed)
{
    _form.clear();
    CanonicalizedHeader::form(_object.header().lines().at(position), Capabilities::utf8(), !relaxed, _form);
    return _form;
}

MessageWork::Digest MessageWork::started(const Algorithm &algorithm)
{
    Digest digest(context(), OpenSSL::EVP_MD_CTX_free);
    const EVP_MD *md = OpenSSL::EVP_get_digestbyname(algorithm.digestName());
    if (md == nullptr) throw std::runtime_error("unknown digest");
    check(OpenSSL::EVP_DigestInit_ex(digest.get(), md, nullptr));
    return digest;
}

void MessageWork::add(EVP_MD_CTX *digest, uint32_t position, bool relaxed)
{
    const Line line = _object.header().lines().at(position);
    std::string_view kept;
    bool found = _forms.kept(position, relaxed, kept);
    if (!found && line.size() >= keptForm && _forms.hashedBefore(position, relaxed)) {
        // selected before: its form is made once more and kept for every signature after
        const std::string &form = field(position, relaxed);
        _formBytes += form.size();
        kept = _forms.keep(position, relaxed, form);
        found = true;
    }
    if (found) {
        check(OpenSSL::EVP_DigestUpdate(digest, kept.data(), kept.size()));
    } else if (line.size() < streamedForm) {
        const std::string &form = field(position, relaxed);
        _formBytes += form.size();
        check(OpenSSL::EVP_DigestUpdate(digest, form.data(), form.size()));
    } else {
        // the first signature that selects it: hashed as it is made, not held whole
        HashedForm form(digest, !relaxed);
        line.encode(Capabilities::utf8(), &form, true);
        form.finish();
        _formBytes += form.hashed;
    }
    check(OpenSSL::EVP_DigestUpdate(digest, "\r\n", 2));
}

const EVP_MD_CTX *MessageWork::fields(bool relaxed, const Algorithm &algorithm, const std::vector<uint32_t> &positions,
                                      size_t known)
{
    auto key = std::make_tuple(relaxed, int(algorithm.value()), listed(positions.data(), positions.size()));
    auto found = _digests.find(key);
    if (found != _digests.end()) return found->second.get();
    auto before = known > 0 && known <= positions.size()
                      ? _digests.find(std::make_tuple(relaxed, int(algorithm.value()), listed(positions.data(), known)))
                      : _digests.end();
    Digest digest(nullptr, OpenSSL::EVP_MD_CTX_free);
    size_t from = 0;
    if (before != _digests.end()) {
        digest.reset(context());
        check(OpenSSL::EVP_MD_CTX_copy_ex(digest.get(), before->second.get()));
        from = known;
    } else {
        digest = started(algorithm);
    }
    for (size_t i = from; i < positions.size(); ++i) add(digest.get(), positions[i], relaxed);
    return _digests.emplace(std::move(key), std::move(digest)).first->second.get();
}

const EVP_MD_CTX *MessageWork::fields(bool relaxed, const Algorithm &algorithm, const Walk &walk, size_t keep)
{
    Listed list;
    std::vector<uint32_t> kept;
    kept.reserve(keep);
    bool whole = true;
    walk([&](uint32_t place) {
        list.add(place);
        if (kept.size() < keep) kept.push_back(place);
        else whole = false;
    });
    auto key = std::make_tuple(relaxed, int(algorithm.value()), list.key());
    auto found = _digests.find(key);
    if (found != _digests.end()) return found->second.get();
    Digest digest = started(algorithm);
    auto hashed = [&](uint32_t place) { add(digest.get(), place, relaxed); };
    if (whole) std::for_each(kept.begin(), kept.end(), hashed);
    else walk(hashed);
    return _digests.emplace(std::move(key), std::move(digest)).first->second.get();
}

MessageWork::Digest MessageWork::followed(const EVP_MD_CTX *state, const Line &line, bool relaxed)
{
    Digest digest(context(), OpenSSL::EVP_MD_CTX_free);
    check(OpenSSL::EVP_MD_CTX_copy_ex(digest.get(), state));
    HashedForm form(digest.get(), !relaxed);
    line.encode(Capabilities::utf8(), &form, true);
    form.finish();
    return digest;
}

size_t MessageWork::besideFinger(HeaderIndex::Places positions, const DkimSignature &signature)
{
    if (signature.origin() == nullptr) return std::string::npos;
    // the places are bottom-up: one asked about from the top is the one before, and the first is the last
    for (const size_t at : {_finger - 1, _finger, _finger + 1, positions.size() - 1}) {
        if (at >= positions.size()) continue;
        const Line line = _object.header().lines()[positions[at]];
        if (line.value().data() != signature.origin()) continue;
        _finger = at;
        return positions[at];
    }
    return std::string::npos;
}

bool MessageWork::beyondBound(const DkimSignature &signature, size_t bound)
{
    const HeaderIndex &lines = index();
    const std::string_view name = signature.key().view();
    // of many of the kind, each found by a binary search through their lines, a probe a line, unless beside the
    // last one; of a few, as the checks find their own field later (which keeps the order the index is made in)
    size_t at = std::string::npos;
    if (lines.positions(name).size() > bound) at = besideFinger(lines.positions(name), signature);
    if (at == std::string::npos) at = lines.line(name, signature.origin());
    // read from a copy of its field's value: the field found by its text,
    // through the index rather than a walk of the header per signature
    if (at == std::string::npos || !signature.readFrom(_object.header().lines()[at]))
        at = signature.read().empty() ? std::string::npos : lines.line(name, signature.read());
    // one whose tags were set or whose text was changed: the field whose tags are the same
    if (at == std::string::npos) at = lines.line(name, signature.original(_object.header()).data());
    // not a field of this message: it fails as such
    if (at == std::string::npos) return false;
    const HeaderIndex::Places positions = lines.positions(name);
    if (positions.size() <= bound) return false;
    // bottom-up; a line of another kind is not counted among them
    const auto found = std::lower_bound(positions.begin(), positions.end(), at, std::greater<>());
    if (found == positions.end() || *found != at) return false;
    _finger = size_t(found - positions.begin());
    std::string kind(name);
    std::transform(kind.begin(), kind.end(), kind.begin(), DkimChars::lower);
    auto checked = _checked.find(kind);
    if (checked == _checked.end()) {
        const bool byAuthor = kind == "dkim-signature";
        checked = _checked.try_emplace(kind, _object.header(), positions, bound, byAuthor).first;
    }
    return !checked->second.checked(at);
}

const std::string &MessageWork::body(bool relaxed)
{
    std::optional<std::string> &body = _bodies[relaxed ? 1 : 0];
    if (!body) body = CanonicalizeBody::text(_object.body(), _object.bodySize(), relaxed);
    return *body;
}

const std::string &MessageWork::hash(bool relaxed, const Algorithm &algorithm, size_t count)
{
    auto key = std::make_tuple(relaxed, int(algorithm.value()), count);
    auto found = _hashes.find(key);
    if (found != _hashes.end()) return found->second;
    const std::string &text = body(relaxed);
    // the whole body in one call; a first part from the kept states
    std::string value =
        count == text.size()
            ? BodyHash(text.data(), text.size(), algorithm, count).value()
            : Filter::base64_encoded(_prefixes[{relaxed, int(algorithm.value())}].digest(text, algorithm, count));
    return _hashes.emplace(key, std::move(value)).first->second;
}

std::shared_ptr<const OpenSSL::PublicKey> MessageWork::key(const std::string &data)
{
    // OpenSSL 3 takes far longer to read a key than to verify with it, and
    // the messages of one signer keep naming the same key: the last key read
    // on each thread is kept for the next message too
    thread_local std::string lastData;
    thread_local std::shared_ptr<const OpenSSL::PublicKey> lastKey;
    auto found = _keys.find(data);
    if (found == _keys.end()) {
        if (!lastKey || lastData != data) {
            lastKey.reset();
            try {
                lastKey = std::make_shared<const OpenSSL::PublicKey>(data.data(), data.size());
            } catch (const std::exception &) {
                _keys.emplace(data, nullptr);
                throw;
            }
            lastData = data;
        }
        found = _keys.emplace(data, lastKey).first;
    }
    if (!found->second) throw std::runtime_error("key data that does not read");
    return found->second;
}

const MessageWork::Lookup *MessageWork::lookup(const std::string &name) const
{
    auto found = _lookups.find(name);
    return found == _lookups.end() ? nullptr : &found->second;
}

void MessageWork::lookup(const std::string &name, const Lookup &lookup)
{
    if (lookup.records || !lookup.temporary) _lookups.insert_or_assign(name, lookup);
}

}
