#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "resolver/names/lib_idn.h"

namespace Zorvane::Dns {

/**
 *  What libidn answered for the host names of one message, so that each
 *  distinct name costs libidn at most one call of each of its two
 *  conversions however often the message repeats it: a list of a million
 *  addresses may name one domain throughout. Names are kept by their exact
 *  bytes and flags (a spelling in other letter case is another name, since
 *  the forms keep its case), in a table under the process's SipHash key, so
 *  no text a stranger writes is chosen for its bucket.
 *
 *  Bounded whatever the message, and small beside it: at most
 *  namesPerMessage names and bytesPerMessage bytes of their texts and
 *  answers (under a megabyte in all); a name that finds the table full
 *  empties it and is kept as the first of a new one, so that a name a
 *  message repeats asks libidn once for every namesPerMessage distinct
 *  names between its repeats, not at each.
 *
 *  libidn's work for one message is bounded too: the names it is asked to
 *  convert hold at most codePointsPerMessage characters in all (its cost
 *  grows with the characters of a label, widened by nameprep, and a label
 *  holds at most 63 of them: NameLength); a name past that is refused
 *  without asking (spent, whose text is spentText), as one IDNA refuses.
 *  At 32768 characters that is some 2000 names of 15 characters, and
 *  about half a second of libidn's at the dearest (500 labels of 63
 *  U+FDFA, each 18 characters under NFKC): no message a person writes names so
 *  many distinct host names of other than plain ASCII. Owned by a Scope, which installs it for its thread; used by
 *  that thread alone.
 */
class NameConversions
{
public:
    static constexpr size_t namesPerMessage = 4096;
    static constexpr size_t bytesPerMessage = size_t(512) << 10;
    static constexpr size_t codePointsPerMessage = size_t(1) << 15;
    /** what convert() answers for a name past the message's budget; no code of libidn's */
    static constexpr Idna_rc spent = -1000;
    static constexpr const char *spentText = "libidn's work for the host names of this message is spent";

    /** the two conversions of libidn: idna_to_ascii_8z and idna_to_unicode_8z8z */
    enum class Conversion : uint8_t { ascii, unicode };

    /**
     *  The message whose host names this thread converts until the Scope
     *  ends. A Scope opened while another is open on the thread changes
     *  nothing (the outer message holds). Lives on the stack of the thread
     *  that opened it.
     */
    class Scope
    {
    private:
        NameConversions *_own;
        bool _installed;

    public:
        Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;
        ~Scope();
    };

    /** the conversions of the Scope open on this thread, or null */
    static NameConversions *current();

    /** libidn's answer for the name under the flags, asked of it only when this thread's Scope does not
        know it yet; the form given on success is the caller's (malloc), as libidn's own */
    static Idna_rc convert(Conversion conversion, const char *name, int flags, char **output);

    /** the names kept so far */
    size_t size() const;
    /** the calls of libidn made for this message, and the characters of the names they were given */
    uint64_t calls() const { return _calls; }
    uint64_t codePoints() const { return _codePoints; }

private:
    struct Entry;

    std::vector<Entry> _entries;
    // index + 1 into the entries in the low half, 0 for a free slot, and the top half of the entry's hash, so that
    // a probe reads an entry only when its hash may be the name's; a power of two long
    std::vector<uint64_t> _slots;
    // the names and forms, back to back
    std::string _texts;
    uint64_t _calls = 0;
    uint64_t _codePoints = 0;

    NameConversions() = default;
    Entry *find(std::string_view name, int flags, uint64_t hash);
    Entry *add(std::string_view name, int flags, uint64_t hash);
    void keep(Entry &entry, Conversion conversion, Idna_rc code, const char *form);
    void grow();
    void clear();
    std::string_view text(uint32_t at, uint32_t length) const { return {_texts.data() + at, length}; }
};

}
