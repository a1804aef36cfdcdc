#pragma once
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Zorvane::Mime {

class Header;
class DkimHeaderFields;

/**
 *  Where the lines of the names asked for stand, bottom-up, and for the few
 *  signature kinds asked for, their lines by the address or the text of
 *  their value. A name first asked for is looked up by a walk of the header
 *  that keeps the places of its lines only (a signature's whole h= list
 *  costs one walk: prepare()), so a header of millions of lines that no
 *  check names costs nothing per line. After a few walks, or for a list of
 *  more new names than a walk takes, the next name makes one array of the
 *  places of every line, sorted by name (ignoring case) and bottom-up
 *  within a name: 4 bytes a line, sorted a bucket of lines at a time (a
 *  bucket of one name is in order as it is). No key is
 *  copied and no node made per line or per name of a list, and no choice of
 *  names makes a look-up slower than n log n. The header is not owned, must
 *  outlive the index and must not be edited while it is used.
 */
class HeaderIndex
{
public:
    // places of lines, 4 bytes each: no header holds 2^32 fields
    using Places = std::span<const uint32_t>;
    /** the lines of a name as positions() gives them, and which name they are */
    struct Found
    {
        Places places;
        size_t id = std::string::npos;
    };
    // the walks of the header made before every line is indexed instead
    static constexpr size_t walks = 6;
    // the most names looked up side by side
    static constexpr size_t fetched = 16;
    // the most names looked up by walks
    static constexpr size_t walkedNames = 64;

private:
    /** a name looked up by a walk: its lines, bottom-up */
    struct Walked
    {
        std::string name;
        uint32_t hash;
        std::vector<uint32_t> places;
    };

    /**
     *  The lines of one name in the index of every line: the bits kept of
     *  the hash of the name and where its places start (they end where the next group's
     *  start), side by side so that a look-up reads both in one cache line
     */
    struct Group
    {
        uint32_t hash;
        uint32_t first;
    };

    /**
     *  A line while the index of every line is made, 4 bytes: its place
     *  (counted down, so that the lines of a name go bottom-up) below as
     *  many bits of its name's hash as the place leaves, after those the
     *  bucket tells, so that a bucket is sorted mostly by comparing numbers,
     *  never reading a name unless two lines share those bits
     */
    struct Packing
    {
        unsigned bucketBits = 0;
        unsigned placeBits = 0;
        unsigned keyBits = 0;
        uint32_t placeMask = 0;
        // the bits of a hash the groups keep: the bucket's and the key's
        uint32_t prefixMask = 0;

        Packing() = default;
        Packing(size_t lines, unsigned bucketBits);
        uint32_t bucket(uint32_t hash) const;
        uint32_t packed(uint32_t hash, uint32_t place) const;
        // the kept bits of the hash of a bucket's line of that key
        uint32_t prefix(uint32_t bucket, uint32_t key) const;
    };

    /** the lines of one name sorted by something of their value, made when first asked */
    struct Sorted
    {
        std::string name;
        std::vector<uint32_t> places;
    };

    const Header &_header;
    // the walked names in the order asked (their ids), found through a table
    // of their hashes: slot holds id + 1, 0 when free
    mutable std::vector<Walked> _walked;
    mutable std::array<uint8_t, 2 * walkedNames> _slots{};
    mutable size_t _walks = 0;
    // every line, made when walks would cost more: the places, 4 bytes each,
    // at the front of the storage they were sorted in
    mutable std::unique_ptr<unsigned char[], void (*)(void *)> _storage{nullptr, std::free};
    mutable const uint32_t *_places = nullptr;
    size_t _size = 0;
    // the names, ascending by where their places start: by the top bits of
    // their hash (the bucket), then by hash
    mutable std::vector<Group> _groups;
    // the first group of each bucket, and one past the last: a name costs
    // one hash of its own and a look at the few groups of its bucket, never a
    // search that hashes the names it passes
    mutable std::vector<uint32_t> _buckets;
    mutable Packing _packing;
    // by the address of the value, and by its text (topmost first among equal texts)
    mutable std::vector<Sorted> _origins;
    mutable std::vector<Sorted> _texts;
    // the name asked for last, its places and its id
    mutable bool _asked = false;
    mutable std::string _lastName;
    mutable Places _lastPlaces;
    mutable size_t _lastId = 0;

    // the name of the line at the place
    std::string_view name(uint32_t place) const;
    // the id of a walked name, or npos
    size_t walked(std::string_view name, uint32_t hash) const;
    // the walked name of the id entered in the table of hashes
    void enter(size_t id) const;
    // a name added to those walked for; the next walk finds its lines
    void add(std::string_view name, uint32_t hash) const;
    // one walk of the header for the walked names from first on
    void walk(size_t first) const;
    // whether another walk may be made for that many more names
    bool walkable(size_t more) const;
    // the walked names from first on given up, not walked for
    void forget(size_t first) const;
    // every line indexed, once
    void sort() const;
    // the places of a bucket in order and its groups appended
    void sortBucket(uint32_t *begin, uint32_t *end, uint32_t bucket, const Packing &packing) const;
    // the places of the name in the index of every line, and their id
    Places sorted(std::string_view name, uint32_t hash, size_t &id) const;
    // the first group of the bucket of the hash that keeps its bits, or npos
    size_t candidate(uint32_t hash) const;
    // the memory of the look-ups of the hashes asked for, a step for all at a time
    void fetch(std::span<const uint32_t> hashes) const;
    // the lines of the name in the order given, sorted when first asked
    template <typename Before>
    const std::vector<uint32_t> &sorted(std::vector<Sorted> &made, std::string_view name, Before before) const;
    const std::vector<uint32_t> &byOrigin(std::string_view name) const;
    const std::vector<uint32_t> &byText(std::string_view name) const;

public:
    explicit HeaderIndex(const Header &header);
    virtual ~HeaderIndex() = default;

    // the names of the list that were not asked for before looked up in
    // one walk, when a walk may still be made for them all
    void prepare(const DkimHeaderFields &names) const;
    // the places of the lines of a name (any case), bottom-up; empty for none
    Places positions(std::string_view name) const;
    // the same and which name they are (as name() gives it), npos for none
    Places positions(std::string_view name, size_t &id) const;
    // the same for each of a few names (at most fetched), looked up side by
    // side: the memory each look-up waits for is asked for all of them
    // before any is read, so that the waits are one, not one per name
    void positions(std::span<const std::string_view> names, std::span<Found> found) const;
    // the place of the line of the name whose value starts at the address,
    // or npos; the lines of a name are sorted once, when first asked
    size_t line(std::string_view name, const char *value) const;
    // the place of the topmost line of the name whose value is the text, or
    // npos; the lines of a name are sorted once, when first asked
    size_t line(std::string_view name, std::string_view value) const;
    // above every id given so far; it grows as names are looked up
    size_t names() const;
    // which name the places returned by positions() are, below names(); the
    // same for a name however often, and whenever, it is asked
    size_t name(Places places) const;
    // the names this thread hashed so far, the lines' and those asked for:
    // what a look-up costs beyond a probe, for tests to count
    static uint64_t hashes();
};

}
