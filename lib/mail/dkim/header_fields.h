#pragma once
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mail/header/indexed_list.h"
#include "mime/fields/encodable.h"

namespace Zorvane::Mime {

/**
 *  The h= list of a signature: field names as written, in order, duplicates
 *  included. Read from the start of a text (whose length is what is left of
 *  the whole header value); a ":" or white space read before the list ended
 *  stays consumed.
 *
 *  A list may name millions of fields: each name costs a four-byte offset
 *  into one shared text (the signature's value, or a text of the list's own),
 *  never a string of its own. Copies share that text.
 */
class DkimHeaderFields : public Encodable, public IndexedList<DkimHeaderFields, std::string_view>
{
private:
    size_t _consumed = 0;
    // the text the names stand in; shared with copies, never changed while shared
    std::shared_ptr<std::string> _text;
    // where each name starts in _text; it runs to the first byte no name holds
    std::vector<uint32_t> _starts;

    void read(size_t offset, size_t length);
    void start(size_t offset);

public:
    DkimHeaderFields() = default;
    // throws when not even one name can be read; keeps a copy of the list's text only
    DkimHeaderFields(const char *text, size_t length);
    // the same within a text that the list then shares: from offset, length bytes at most
    DkimHeaderFields(std::shared_ptr<std::string> text, size_t offset, size_t length);
    // moved, not copied, as the vectors that hold them grow
    DkimHeaderFields(const DkimHeaderFields &) = default;
    DkimHeaderFields(DkimHeaderFields &&) noexcept = default;
    DkimHeaderFields &operator=(const DkimHeaderFields &) = default;
    DkimHeaderFields &operator=(DkimHeaderFields &&) noexcept = default;
    ~DkimHeaderFields() override = default;

    size_t consumed() const { return _consumed; }
    size_t size() const { return _starts.size(); }
    // the name at the index (below size()), valid while the list lives
    std::string_view operator[](size_t index) const;
    // a copy of every name, for callers that keep them apart from the list
    std::vector<std::string> names() const;
    // one more name at the end (a field name: no ":", ";" or white space)
    void add(std::string_view name);

    // the names joined by ":", with spaces placed as fold points for a
    // later word wrap of the line that starts with "h="
    using Encodable::encode;
    size_t encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const override;
};

}
