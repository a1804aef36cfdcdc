#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "resolver/names/lib_idn.h"

namespace Zorvane::Dns {

/**
 *  What libidn answered for the host names of one message, so that each
 *  distinct name costs libidn at most one call of each of its two
 *  conversions however often the message repeats it, or whoever reads it: a
 *  list of a million addresses may name one domain throughout, and a
 *  receiver reads a list, then its items, then writes the header again.
 *  Names are kept by their exact bytes and flags (a spelling in other
 *  letter case is another name, since the forms keep its case), in a table
 *  under the process's SipHash key, so no text a stranger writes is chosen
 *  for its bucket.
 *
 *  libidn's work for one message is bounded by the message's own size: a
 *  name is charged its NameLength::work once, when either of its forms is
 *  first asked for under any flags, against budgetOf() the message's bytes
 *  (firstWork, a unit a byte for its first wholeBytes, and one more for
 *  every bytesPerWork bytes after them); a name past it is refused without
 *  asking (spent, whose text is spentText): a host name keeps its text,
 *  marked unconverted, and a list keeps its item. A message's first bytes
 *  are worth the most, so that a legitimate list converts whole (a To of
 *  12,000 distinct domains of a few letters of any script, each address
 *  some 30 bytes, asks about a unit and a half a byte of it, and the first
 *  256 Ki units cover the difference), while the dearest names a peer can
 *  make in 25 MB cost libidn about a second. A name once charged stays
 *  known for the rest of the message, so that what a list accepted reads
 *  again without a charge or a refusal: the table holds only names
 *  charged, at least callAsWork each, so its size follows the budget.
 *
 *  The names a check needs most (the author's domain, a signature's d=)
 *  are read under Foremost, which draws on reserveWork of its own once the
 *  budget is spent, so that a large To read first does not leave them
 *  unconverted.
 *
 *  A message's conversions belong to the message, not to its reader: an
 *  Object registers its text with them (Registration), and a Scope opened
 *  on a text within it, or of() such a text, takes them, so that a part,
 *  a list or a field read on its own, Header::valid() or a rewrite of the
 *  header draw on the same budget without the caller opening a Scope. The
 *  parts of a message may be read each on a thread of its own: the table is
 *  locked, libidn is asked without the lock, and a thread that misses a
 *  name another one is asking libidn for waits for that answer, so that a
 *  name is charged and asked once whichever threads read it.
 */
class NameConversions : public std::enable_shared_from_this<NameConversions>
{
public:
    static constexpr size_t firstWork = size_t(1) << 18;
    static constexpr size_t wholeBytes = size_t(1) << 19;
    static constexpr size_t bytesPerWork = 128;
    static constexpr size_t reserveWork = size_t(1) << 16;
    /** what convert() answers for a name past the message's budget; no code of libidn's */
    static constexpr Idna_rc spent = -1000;
    static constexpr const char *spentText = "libidn's work for the host names of this message is spent";

    /** the two conversions of libidn: idna_to_ascii_8z and idna_to_unicode_8z8z */
    enum class Conversion : uint8_t { ascii, unicode };

    /** the conversions of a message of so many bytes */
    explicit NameConversions(size_t bytes);
    /** the work libidn may be given for a message of so many bytes */
    static uint64_t budgetOf(size_t bytes);
    ~NameConversions();
    NameConversions(const NameConversions &) = delete;
    NameConversions &operator=(const NameConversions &) = delete;

    /**
     *  The message whose host names this thread converts until the Scope
     *  ends: the conversions given, those of the registered message whose
     *  text holds the text given, or ones of the Scope's own. A Scope opened
     *  while another is open on the thread changes nothing (the outer
     *  message holds). Lives on the stack of the thread that opened it.
     */
    class Scope
    {
    private:
        // the conversions installed, held while the Scope is
        std::shared_ptr<NameConversions> _held;
        bool _installed;

        void install(NameConversions &conversions);

    public:
        // ones of its own, for a message of no known size
        Scope();
        explicit Scope(NameConversions &conversions);
        // the registered message's whose text holds text, else ones of its own for a message of size bytes
        Scope(const void *text, size_t size);
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;
        ~Scope();
    };

    /**
     *  While it lives, the names this thread converts are ones a check
     *  needs most: past the budget they draw on its reserve. Lives on the
     *  stack; nests.
     */
    class Foremost
    {
    private:
        bool _outer;

    public:
        Foremost();
        Foremost(const Foremost &) = delete;
        Foremost &operator=(const Foremost &) = delete;
        ~Foremost();
    };

    /**
     *  A message's text and its conversions, known to of() and Scope(text)
     *  while the Registration lives, or another of the same text or of one
     *  holding it (a second header read from it): the last to end removes it.
     *  Texts registered at once with different conversions do not overlap.
     */
    class Registration
    {
    private:
        // what the registry gave, and the conversions registered: a second reader of the text counts on the first's
        const char *_text;
        const NameConversions *_conversions;

    public:
        Registration(const char *text, size_t size, std::shared_ptr<NameConversions> conversions);
        Registration(const Registration &) = delete;
        Registration &operator=(const Registration &) = delete;
        ~Registration();
    };

    /** the conversions of the registered message whose text holds text, or null */
    static std::shared_ptr<NameConversions> registered(const void *text);

    /** the conversions of the Scope open on this thread, or null */
    static NameConversions *current();

    /**
     *  The conversions a text read on its own (size bytes) joins: those of
     *  the Scope open on this thread (when a shared pointer holds them),
     *  else those of the registered message whose text holds text, else new
     *  ones for its size
     */
    static std::shared_ptr<NameConversions> of(const void *text, size_t size);

    /** libidn's answer for the name under the flags, asked of it only when this thread's Scope does not
        know it yet; the form given on success is the caller's (malloc), as libidn's own */
    static Idna_rc convert(Conversion conversion, const char *name, int flags, char **output);

    /** the names kept so far */
    size_t size() const;
    /** the calls of libidn made for this message, and the work of the names charged (NameLength::work) */
    uint64_t calls() const;
    uint64_t work() const;
    /** the work the message may give libidn */
    uint64_t budget() const { return _budget; }

private:
    struct Entry;

    // the parts of one message may be read on threads of their own, each as an Object
    mutable std::mutex _lock;
    // told when a thread keeps the answer it asked libidn for, to the threads that missed the same name meanwhile
    std::condition_variable _answered;
    std::vector<Entry> _entries;
    // index + 1 into the entries in the low half, 0 for a free slot, and the top half of the entry's hash, so that
    // a probe reads an entry only when its hash may be the name's; a power of two long
    std::vector<uint64_t> _slots;
    // the names and forms, back to back
    std::string _texts;
    uint64_t _calls = 0;
    uint64_t _work = 0;
    uint64_t _budget;
    // what Foremost names have drawn past the budget
    uint64_t _reserved = 0;

    // with the lock held: whether the form is known (waiting while another thread asks libidn for it), and it
    bool known(std::unique_lock<std::mutex> &guard, std::string_view name, int flags, uint64_t hash, size_t index,
               Idna_rc &code, char **output);
    // with the lock held: the name charged unless its text was, and its entry marked as asked for; the entry's index
    size_t charge(std::string_view name, int flags, uint64_t hash, size_t index);
    // takes the lock: libidn's answer kept, and the threads waiting for it told
    void answer(size_t at, size_t index, Idna_rc code, const char *form);
    // these four with the lock held; named is set when the text is kept under any flags
    Entry *find(std::string_view name, int flags, uint64_t hash, bool *named = nullptr);
    Entry *add(std::string_view name, int flags, uint64_t hash);
    void keep(Entry &entry, Conversion conversion, Idna_rc code, const char *form);
    void grow();
    std::string_view text(uint32_t at, uint32_t length) const { return {_texts.data() + at, length}; }
};

}
