#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/dkim/header_fields.h"
#include "mail/header/string.h"
#include "mime/fields/header_field.h"

namespace Zorvane::OpenSSL {
class PublicKey;
}

namespace Zorvane::Dns {
class DkimRecord;
class DkimRecords;
}

namespace Zorvane::Mime {

class DkimTagNames;
class Header;
class Line;
class Object;

/**
 *  The agent or user identifier of a signature and its signing domain.
 */
struct Auid
{
    std::string auid;
    std::string domain;
};

/**
 *  The parsed value of a DKIM-Signature field: the tags in the order written,
 *  with typed accessors, and writers that put the tag list back into a
 *  header. A value object: it owns its strings and keeps no view into the
 *  text it was read from. Base of the ARC signatures, which parse with the
 *  arc flag.
 */
class DkimSignature : public HeaderField
{
public:
    // the names a signature keeps: those a strict reading allows, and r
    static constexpr size_t keptNames = 19;

private:
    // the places of the names in the table of names kept (signature.cpp)
    enum Kept : uint8_t {
        tagV,
        tagA,
        tagB,
        tagBh,
        tagC,
        tagCv,
        tagD,
        tagH,
        tagI,
        tagK,
        tagL,
        tagN,
        tagP,
        tagQ,
        tagR,
        tagS,
        tagT,
        tagX,
        tagZ
    };

    /**
     *  The tags as the standard containers, for callers that ask for them
     *  whole: made on the first such call from any thread (the first made
     *  wins, others are dropped), not copied with the signature.
     */
    class Listed
    {
    public:
        struct Lists
        {
            std::vector<std::string> names;
            std::map<std::string, std::string> tags;
        };

    private:
        mutable std::atomic<const Lists *> _lists{nullptr};

    public:
        Listed() = default;
        Listed(const Listed &) {}
        Listed(Listed &&other) noexcept : _lists(other._lists.exchange(nullptr)) {}
        Listed &operator=(const Listed &other);
        Listed &operator=(Listed &&other) noexcept;
        ~Listed() { delete _lists.load(); }
        const Lists &get(const DkimSignature &signature) const;
        void reset() { delete _lists.exchange(nullptr); }
    };

    /**
     *  Values of tags, each made from the text read when first asked for
     *  (from any thread: a value made twice at once is kept twice, the same),
     *  or set by a signer. A list: a signature holds a few tags.
     */
    class Made
    {
    private:
        struct Node
        {
            size_t index;
            std::string value;
            Node *next;
        };
        mutable std::atomic<Node *> _head{nullptr};

        void clear();

    public:
        Made() = default;
        Made(const Made &other);
        Made(Made &&other) noexcept : _head(other._head.exchange(nullptr)) {}
        Made &operator=(const Made &other);
        Made &operator=(Made &&other) noexcept;
        ~Made() { clear(); }
        // the value made for the index, or null
        std::string *find(size_t index) const;
        // keeps a value made for the index
        const std::string &add(size_t index, std::string value) const;
    };

    // A signature field may stand among hundreds of thousands that are never
    // checked: the tags kept are where their values start in the text read,
    // and a value is made only when asked for.
    // bit per name kept: present
    uint32_t _present = 0;
    // per name kept: where its value starts in the text read
    std::array<uint32_t, keptNames> _at{};
    // the names kept, in the order written, each once: indexes of the table of names
    std::array<uint8_t, keptNames> _order{};
    uint8_t _count = 0;
    // the rules the values were read with
    bool _strict = false;
    bool _arc = false;
    // a tag that broke the tag-list grammar was skipped, or the list ended early
    bool _broken = false;
    // the AUID is i=, or "@" and d= (as read: a signer's has none)
    bool _auidIdentity = false;
    bool _auidDomain = false;
    DkimHeaderFields _fields;
    // the z= list as written: where it stands in _copiedText (shared with
    // the text read, and kept when that goes), decoded only when asked for
    std::shared_ptr<std::string> _copiedText;
    uint32_t _copiedAt = 0;
    uint32_t _copiedLength = 0;
    // the value this was read from (h= names stand in it), and where it
    // stood: its own header line is the one at that address. Both empty once
    // a tag is set or h= replaced.
    std::shared_ptr<std::string> _read;
    const char *_origin = nullptr;
    Made _made;
    Listed _listed;

    bool present(size_t index) const { return (_present >> index) & 1; }
    // the value of a kept tag, or the shared empty string
    const std::string &tag(size_t index) const;
    // reads the tag list; an error that ends the reading is thrown, or with
    // refused given, told there instead (the value is then not to be used)
    void parse(const char *text, size_t length, const char **refused);
    // reads one tag from cursor, which is left where the last reader started;
    // the names of the tags not kept go into skipped. A tag that breaks the
    // grammar returns npos with fault set to what is wrong, without a throw:
    // a lenient reading skips it, and a value may hold millions of them
    size_t readTag(const char *text, size_t length, size_t &cursor, DkimTagNames &skipped, const char *&fault);
    // the value of h= or z= at position: its end, or npos with fault set
    size_t readList(size_t index, const char *text, size_t length, size_t position, const char *&fault);
    // whether the tag's value was read by its own rule (else by the generic one)
    bool rules(size_t index) const;
    // the value of a tag present, read again from the text
    std::string readValue(size_t index) const;
    // appends a name kept to the order
    void note(size_t index);
    size_t writeValue(size_t index, const Capabilities &capabilities, Filter::Result *result, bool persistent) const;

    void forget();

protected:
    // an empty tag list, for signers
    DkimSignature() = default;
    // sets a tag other than h and z, appending its name when it is new
    void set(const std::string &name, std::string value);
    // the value of the header line of key() that this was read from: the
    // line at the address read, else one with the same text; none for none
    std::optional<Value> readFrom(const Header &header) const;

public:
    // throws the standard runtime error with a fixed text when the value is refused
    DkimSignature(const char *text, size_t length, bool strict, bool arc);
    // a lenient reading that tells an error ending it in refused (set to
    // null when there is none) instead of throwing it, the value then not to
    // be used: a reader of many signature fields, broken ones included,
    // takes no exception for each
    DkimSignature(const char *text, size_t length, bool arc, const char *&refused);
    DkimSignature(const DkimSignature &) = default;
    DkimSignature(DkimSignature &&) noexcept = default;
    DkimSignature &operator=(const DkimSignature &) = default;
    DkimSignature &operator=(DkimSignature &&) noexcept = default;
    ~DkimSignature() override = default;

    using Encodable::encode;
    size_t encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const override;
    size_t encode(const Capabilities &capabilities, Filter::LineLength *result, bool persistent) const override;
    size_t encode(const Capabilities &capabilities, Filter::WordWrap *result, bool persistent) const override;

    // v, a, b, bh, d and s present and a non-empty h= list
    virtual bool complete() const;
    // the name of the header field this kind of signature is written in
    virtual const Key &key() const;
    // the value of the header line this signature was read from, or an empty value
    virtual Value original(const Header &header) const;
    // where the value this was read from starts; null once a tag was set
    const char *origin() const { return _origin; }
    // the text of the value this was read from; empty once a tag was set
    std::string_view read() const { return _read ? std::string_view(*_read) : std::string_view(); }
    // whether the line is the one of key() this was read from
    bool readFrom(const Line &line) const;

    const std::string &version() const { return tag(tagV); }
    const std::string &algorithm() const { return tag(tagA); }
    const std::string &signature() const { return tag(tagB); }
    const std::string &hash() const { return tag(tagBh); }
    const std::string &canonicalization() const { return tag(tagC); }
    const std::string &domain() const { return tag(tagD); }
    const std::string &length() const { return tag(tagL); }
    const std::string &querymethods() const { return tag(tagQ); }
    const std::string &selector() const { return tag(tagS); }
    const std::string &timestamp() const { return tag(tagT); }
    const std::string &expiration() const { return tag(tagX); }
    const std::string &auid() const;
    bool report() const { return has("r"); }
    // whether the tag of the name is kept (h and z included)
    bool has(std::string_view name) const;
    // the value of a kept tag other than h and z, or null when it is absent
    const std::string *find(std::string_view name) const;
    // whether every tag was read in full up to the end of the text; only a
    // lenient read skips a tag that breaks the grammar (a name that does not
    // start with a letter, no "=", an empty tag between two ";", a byte no
    // value may hold)
    bool wellFormed() const { return !_broken; }

    // the names kept, in the order written (made when first asked for)
    const std::vector<std::string> &names() const { return _listed.get(*this).names; }
    // the kept tags but h and z by name (made when first asked for)
    const std::map<std::string, std::string> &tags() const { return _listed.get(*this).tags; }
    // whether both carry the same tags but h and z, with the same values
    bool sameTags(const DkimSignature &other) const;
    const DkimHeaderFields &fields() const { return _fields; }
    // the z= items, each the name, ":" and the decoded value, decoded from
    // the text read at each call (no check needs them)
    std::vector<std::string> copied() const;

    // whether the signature verifies against the message with the key of the
    // record, the first of the records that does, or the key (sameDomain:
    // the key record's flag "s"); the reason of a failure is DkimStatus's.
    // The message is checked from one thread at a time (its memo keeps what
    // the checks share)
    bool valid(const Object &object, const Dns::DkimRecord &record) const;
    bool valid(const Object &object, const Dns::DkimRecords &records) const;
    bool valid(const Object &object, const OpenSSL::PublicKey &key, bool sameDomain) const;

    // replaces the h= list; oversign adds one more copy to every run of equal names
    void headers(const char *text, size_t length, bool oversign);
};

}
