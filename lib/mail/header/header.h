#pragma once
#include <algorithm>
#include <cassert>
#include <concepts>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "filter/memory.h"
#include "mail/header/header_iterator.h"
#include "mail/header/indexed_list.h"
#include "mail/header/line.h"
#include "mail/header/message_budgets.h"
#include "mime/fields/header_field.h"

namespace Zorvane::Mime {

class ContentID;
class ContentType;
class ContentDisposition;
class ContentTransferEncoding;
class AuthenticationResults;
class DateTime;
class DkimHeader;
class DkimSignature;

/**
 *  The header block of a message or of one MIME part: its fields in order,
 *  each kept as the exact bytes it was read or written as. Lines read from a
 *  message point into the message text, which must outlive the Header; the
 *  texts the Header builds itself (new fields, preserve()) are owned and stay
 *  at their address until the Header goes, also when their field is removed.
 *  Copies share those texts. Names compare ignoring ASCII letter case.
 *
 *  Field names given to the editing operations must be RFC 5322 field names
 *  (bytes 33 to 126 but the colon), and text values may not hold a line break
 *  that is not followed by a blank: both would let a value start a field of
 *  its own, so they are refused with std::invalid_argument.
 */
class Header : public Encodable
{
public:
    /**
     *  The fields of a Header from the top, each made as a Line when asked
     *  for: a view of the Header, which must outlive it; an edit of the
     *  Header changes what its indexes designate.
     */
    class Lines : public IndexedList<Lines, Line>
    {
    private:
        const Header *_header;

    public:
        explicit Lines(const Header *header) : _header(header) {}
        size_t size() const { return _header->size(); }
        Line operator[](size_t index) const { return _header->line(index); }
    };

private:
    /**
     *  Where one field stands and how it divides, in 12 bytes, so that a
     *  block of millions of short fields costs a few times its own size: a
     *  field of the block read gives its offset in the block, its size and
     *  in shape the length of its name, the bytes between name and value
     *  and the white space after the value. A field that does not fit (a
     *  text the Header keeps, a name of 32 KB, long blanks) gives its place
     *  in _wide and the wide bit.
     */
    struct Field
    {
        uint32_t start = 0;
        uint32_t size = 0;
        uint32_t shape = 0;
    };
    struct Wide
    {
        const char *text;
        size_t size;
        size_t keySize;
        size_t valueOffset;
        size_t valueSize;
    };

    std::vector<Field> _fields;
    // only added to: a field replaced or removed leaves its entry unused
    std::vector<Wide> _wide;
    std::vector<std::shared_ptr<const std::string>> _preserved;
    // the text read, which the compact fields count from
    const char *_text = nullptr;
    size_t _length = 0;
    // the empty line that ended the block read, or null for CRLF
    const char *_eol = nullptr;
    // the bytes of the block read, its empty line included
    size_t _consumed = 0;

    // the budgets of the message read, shared by copies; null for a header built by the program
    std::shared_ptr<const MessageBudgets> _budgets;
    void read(const char *text, size_t length);
    // the message's budgets open on the thread, for a call that reads its fields
    Filter::Converters::Scope charsetsScope() const;
    Dns::NameConversions::Scope namesScope() const;
    // the record of a field whose text is the Header's or the message's
    Field place(const Line &line);
    Line line(const Field &field) const;
    ptrdiff_t first(const char *name, size_t length) const;
    // keeps the first line of the name, gives it the text, and removes the others
    Header &replace(size_t index, const char *name, size_t length, const char *text);
    Header &sortSignatures(const std::function<bool(const DkimSignature &, const DkimSignature &)> &less);
    Header &add(const char *text, bool top);
    Header &setText(const char *name, const char *value);
    // a text value, parsed by its field's class where it has one
    Header &addText(const char *name, const char *value, bool top);

public:
    Header() = default;
    // reads a header block: fields up to the empty line that ends it (which
    // sets eol) or to the end of the text. The text must outlive the Header.
    // Throws ParseError (its position counted from the start of the block)
    // for a line that is no field.
    Header(const char *text, size_t length);
    // the same for a text copied from origin: a part of a registered message, copied, is still that message
    Header(const char *text, size_t length, const char *origin);
    ~Header() override = default;

    Lines lines() const { return Lines(this); }
    /**
     *  The budgets of the message the header was read from, which every
     *  reader of its text draws on (registered with the text while the
     *  header or a copy of it lives); null for a header built by the program
     */
    const MessageBudgets *budgets() const { return _budgets.get(); }
    // the line at the index, which must be below size()
    Line line(size_t index) const { return line(_fields[index]); }
    // the name of the line at the index, as line(index).key() holds it, without making the line
    std::string_view name(size_t index) const;
    // the record of the line at the index asked of memory ahead of a name() of it: what a look-up of
    // many lines at once waits for side by side rather than in turn; gives and changes nothing
    void fetch(size_t index) const { __builtin_prefetch(_fields.data() + index); }
    const char *eol() const { return _eol; }
    // the bytes of the block that was read, its closing empty line included
    size_t consumed() const { return _consumed; }

    // lookup
    size_t size() const { return _fields.size(); }
    // the value of the first line of the name, or an empty value
    Value get(const char *name) const;
    HeaderIterator find(const char *name) const { return find(String(name)); }
    HeaderIterator find(const String &name) const;
    ReverseHeaderIterator rfind(const char *name) const { return rfind(String(name)); }
    ReverseHeaderIterator rfind(const String &name) const;
    bool contains(const char *name) const { return contains(String(name)); }
    bool contains(const String &name) const;
    // a line of that name whose value is equal ignoring case
    bool contains(const Key &key, const Value &value) const;
    // the values of every line of the name, top to bottom
    std::vector<Value> all(const char *name) const { return all(String(name)); }
    std::vector<Value> all(const String &name) const;
    // every line of other has a line here with the same name and an equal value
    bool covers(const Header &other) const;
    bool matches(const Header &other) const { return covers(other) && other.covers(*this); }
    bool valid() const;
    // no byte of a value is 128 or above (names are not examined)
    bool sevenbit() const;
    bool eightbit() const { return !sevenbit(); }
    bool multipart() const;
    HeaderIterator begin() const { return HeaderIterator(this, 0); }
    HeaderIterator end() const { return HeaderIterator(this, size()); }
    ReverseHeaderIterator rbegin() const { return ReverseHeaderIterator(this, 0); }
    ReverseHeaderIterator rend() const { return ReverseHeaderIterator(this, size()); }

    // editing; each returns the Header
    // a value parsed and normalised by the class its name calls for, else
    // as text; a null or empty name or value changes nothing
    Header &set(const char *name, const char *value);
    Header &set(const HeaderIterator &it, const char *value);
    Header &append(const char *name, const char *value);
    Header &prepend(const char *name, const char *value);
    Header &set(const char *name, const HeaderField &field);
    Header &append(const char *name, const HeaderField &field);
    Header &prepend(const char *name, const HeaderField &field);
    // a new Authentication-Results field above all others
    Header &prepend(const AuthenticationResults &results);
    // a new DKIM-Signature field above all others, written so that it
    // verifies with its own header canonicalization (see DkimHeader); throws
    // std::invalid_argument, adding nothing, where it cannot be
    Header &prepend(const DkimHeader &signature);
    Header &set(const HeaderIterator &it, const HeaderField &field);
    // the "Date" field
    Header &set(const DateTime &field);
    Header &set(const ContentID &field);
    Header &set(const ContentType &field);
    Header &set(const ContentDisposition &field);
    Header &set(const ContentTransferEncoding &field);
    Header &remove(const char *name);
    // the index must be below size()
    Header &remove(size_t index);
    // it must be valid; the result designates the line that followed
    HeaderIterator remove(const HeaderIterator &it);

    template <typename Predicate>
    requires std::predicate<Predicate, const Line &> Header &remove(Predicate predicate)
    {
        _fields.erase(
            std::remove_if(_fields.begin(), _fields.end(), [&](const Field &field) { return predicate(line(field)); }),
            _fields.end());
        return *this;
    }

    // reorders the lines of one name among the places they hold; not stable
    template <typename Less>
    requires std::predicate<Less, const Value &, const Value &> Header &sort(const Key &key, Less less)
    {
        std::vector<size_t> places;
        for (size_t i = 0; i < _fields.size(); ++i)
            if (line(i).key().same(key)) places.push_back(i);
        std::vector<size_t> order = places;
        std::sort(order.begin(), order.end(),
                  [&](size_t a, size_t b) { return less(line(a).value(), line(b).value()); });
        std::vector<Field> copy = _fields;
        for (size_t i = 0; i < places.size(); ++i) _fields[places[i]] = copy[order[i]];
        return *this;
    }

    // reorders the DKIM-Signature lines that read as strict signatures by
    // their signatures, among the places they hold; other lines of the name
    // stay where they are; not stable (the caller includes
    // "mail/dkim/signature.h", whose signatures it compares)
    template <typename Less>
    requires std::predicate<Less, const DkimSignature &, const DkimSignature &> Header &sort(Less less)
    {
        return sortSignatures(less);
    }

    // sorts all lines; not stable
    template <typename Less>
    requires std::predicate<Less, const Line &, const Line &> Header &sort(Less less)
    {
        std::sort(_fields.begin(), _fields.end(),
                  [&](const Field &a, const Field &b) { return less(line(a), line(b)); });
        return *this;
    }

    // text keeping: a copy that stays at its address while the Header lives
    const char *preserve(const char *text, size_t length);
    const char *preserve(Filter::Memory &memory);
    // the raw text of a new field (name, ": ", value, CRLF), kept by the Header
    const char *encode(const Key &key, const HeaderField &field);
    const char *encode(const Key &key, const Value &value);

    // the block: every line, then the empty line
    using Encodable::encode;
    size_t encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const override;
};

}
