#pragma once
#include "resolver/ranges/ip_address.h"

namespace Zorvane::Dns {

/**
 *  A host name in its Unicode (UTF-8) and its ASCII (IDNA) form, both owned
 *  C strings from malloc. When the two forms are the same text they are one
 *  allocation held by both pointers. The empty host name has both null.
 */
class Hostname
{
private:
    char *_unicode = nullptr;
    char *_ascii = nullptr;
    // past its message's budget of libidn's work: both pointers hold the text as given
    bool _unconverted = false;
    // and that text is not ASCII, so it has no ASCII form (an ASCII text is its own)
    bool _withoutAscii = false;

    void release();
    void copyFrom(const Hostname &other);
    void convert(const char *name, bool strict, const char *&fault);
    // why libidn cannot be asked for the name at all, or null
    static const char *unconvertible(const char *name);

public:
    /** libidn converts the name (inside a NameConversions::Scope, each distinct name once per message); strict adds the
       STD3 ASCII rules; failures throw IdnException. A name longer than any host name can be (NameLength) is refused as
       libidn refuses a label too long, unconverted. A name past its message's budget of libidn's work
       (NameConversions::spent) is not converted and not refused: it is unconverted(), both forms its text as
       given, except that a text not ASCII has no ASCII form */
    Hostname(const char *name, bool strict);
    /** the same without a throw: a name libidn refuses (or libidn missing) gives the empty name, fault set to the
        text the other throws; for readers that skip broken items */
    Hostname(const char *name, bool strict, const char *&fault);

    /** what the constructor with a fault would set for the name, made without its forms: for a reader that
        only asks whether a name converts. A strict name costs libidn one call, none when the message's
        NameConversions::Scope asked for it before */
    static const char *refusal(const char *name, bool strict);

    /** the name of an address by reverse lookup (the numeric form when it has none) */
    explicit Hostname(const IpAddress &address);

    Hostname(const Hostname &other);
    Hostname(Hostname &&other) noexcept;
    Hostname &operator=(const Hostname &other);
    Hostname &operator=(Hostname &&other) noexcept;
    virtual ~Hostname();

    /** the Unicode form, null for the empty name */
    const char *unicode() const { return _unicode; }

    /** the ASCII form, null for the empty name and for one unconverted whose text is not ASCII: no use of it
        may take that text for an ASCII form */
    const char *ascii() const { return _withoutAscii ? nullptr : _ascii; }

    /** the name was past its message's budget of libidn's work: its forms are its text as given */
    bool unconverted() const { return _unconverted; }

    /** the ASCII form, or throws UnconvertedName for a name that has none for want of its conversion: for a use
        that cannot go without it */
    const char *needAscii() const;

    /** both forms are one allocation */
    bool shared() const { return _unicode == _ascii; }

    /** ordered by the ASCII forms ignoring case; names without one by their text, after all others */
    bool operator<(const Hostname &other) const;

    /** the same host: the same ASCII form ignoring case; a name without one is the same as one of its text only */
    bool same(const Hostname &other) const;

    /** other is this domain or lies below it; a name without an ASCII form contains, and lies below, none */
    bool contains(const Hostname &other) const;
};

}
