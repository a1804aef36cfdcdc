#pragma once
#include "mail/address/address.h"
#include "mail/address/display_name.h"
#include "mail/address/optional.h"
#include "mime/fields/header_field.h"

namespace Zorvane::Mime {

/**
 *  An RFC 5322 mailbox: a display name with the address in angle brackets,
 *  or a bare address. Written without brackets when it has no name.
 */
class Mailbox : public HeaderField
{
private:
    DisplayName _name;
    Optional _open;
    Address _address;
    Optional _close;

    void read(const char *text, size_t length, Fault &fault);
    // named: the characters the name before the address measures, found
    // by a reader that measured them already
    void read(const char *text, size_t length, size_t named, Fault &fault);
    Mailbox(const char *text, size_t length, size_t named, Fault &fault);
    friend class Target;

public:
    // throws "unmatched '<' and '>' brackets", the address reader's errors
    // and, with strict, "Did not manage to process all the input"
    Mailbox(const char *text, size_t length, bool strict);
    // the same without strict and without a throw: what the other throws is
    // told in fault, so that a list skips a broken item at no exception
    Mailbox(const char *text, size_t length, Fault &fault);
    // the characters a mailbox at the start of the text uses, or what refuses it in fault, as the
    // constructor with a fault reads it; its name is not decoded and its host name only checked, for a
    // list that keeps where its items are, not the items (named: as for read())
    static size_t measure(const char *text, size_t length, Fault &fault);
    static size_t measure(const char *text, size_t length, size_t named, Fault &fault);

    // a name given by the program and an address read strictly
    Mailbox(const char *name, size_t nameLength, const char *address, size_t addressLength);
    ~Mailbox() override = default;

    const DisplayName &name() const { return _name; }
    const Address &address() const { return _address; }
    bool bracketed() const { return _open; }
    // the characters read: name, brackets and address
    size_t consumed() const;

    size_t encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const override;
    size_t encode(const Capabilities &capabilities, Filter::LineLength *result, bool persistent) const override;
    size_t encode(const Capabilities &capabilities, Filter::WordWrap *result, bool persistent) const override;
    // the name can always be written as encoded words; the address decides
    bool encodable(const Capabilities &capabilities) const override;
};

}
