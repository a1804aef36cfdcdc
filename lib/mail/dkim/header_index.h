#pragma once
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Zorvane::Mime {

class Header;

/**
 *  Where the lines of a header stand: one array of their places, sorted by
 *  name (ignoring case) and bottom-up within a name, and for the few
 *  signature kinds asked for, their lines by the address or the text of
 *  their value. No key is copied and no node made per line: a header of
 *  millions of distinct names costs 8 bytes a line, 4 of them left from
 *  its sort,
 *  and a look-up is a binary search, so no choice of names makes it slower
 *  than n log n. Made in one walk of the header, so that the many checks of
 *  one message find their fields without walking it again. The header is
 *  not owned, must outlive the index and must not be edited while it is
 *  used.
 */
class HeaderIndex
{
public:
    // places of lines, 4 bytes each: no header holds 2^32 fields
    using Places = std::span<const uint32_t>;

private:
    /** the lines of one name sorted by something of their value, made when first asked */
    struct Sorted
    {
        std::string name;
        std::vector<uint32_t> places;
    };

    const Header &_header;
    // the places, 4 bytes each, at the front of the storage they were sorted in
    std::unique_ptr<unsigned char[], void (*)(void *)> _storage{nullptr, std::free};
    const uint32_t *_places = nullptr;
    size_t _size = 0;
    // where the places of each name start, ascending
    std::vector<uint32_t> _groups;
    // by the address of the value, and by its text (topmost first among equal texts)
    mutable std::vector<Sorted> _origins;
    mutable std::vector<Sorted> _texts;
    // the name asked for last and its places
    mutable bool _asked = false;
    mutable std::string _lastName;
    mutable Places _lastPlaces;

    void sort();
    // the name of the line at the place
    std::string_view name(uint32_t place) const;
    // the lines of the name in the order given, sorted when first asked
    template <typename Before>
    const std::vector<uint32_t> &sorted(std::vector<Sorted> &made, std::string_view name, Before before) const;
    const std::vector<uint32_t> &byOrigin(std::string_view name) const;
    const std::vector<uint32_t> &byText(std::string_view name) const;

public:
    explicit HeaderIndex(const Header &header);
    virtual ~HeaderIndex() = default;

    // the places of the lines of a name (any case), bottom-up; empty for none
    Places positions(std::string_view name) const;
    // the place of the line of the name whose value starts at the address,
    // or npos; the lines of a name are sorted once, when first asked
    size_t line(std::string_view name, const char *value) const;
    // the place of the topmost line of the name whose value is the text, or
    // npos; the lines of a name are sorted once, when first asked
    size_t line(std::string_view name, std::string_view value) const;
    // the number of names the header holds
    size_t names() const { return _groups.size(); }
    // which of them the places returned by positions() are, 0 to names() - 1
    size_t name(Places places) const;
};

}
