#pragma once
#include <cstddef>
#include <memory>

#include "filter/converters.h"
#include "resolver/names/name_conversions.h"

namespace Zorvane::Mime {

/**
 *  The budgets of the message a header block was read from (its charsets
 *  and decoded text, libidn's work for its host names) and their
 *  registration with its text, so that whatever reads the text (the
 *  header's checks and writing, the lists and items read from its fields,
 *  a part of it read as a message) draws on them: a standalone Header and an
 *  Object alike. Joins the message being read on the thread, else the
 *  registered message whose text holds the text it was copied from, else is
 *  one of its own, sized by its text. Shared by the copies of its Header;
 *  lives while they do, and the text must outlive it.
 */
class MessageBudgets
{
private:
    std::shared_ptr<Filter::Converters::Budget> _charsets;
    std::shared_ptr<Dns::NameConversions> _names;
    // made last: known as a message only once the rest is
    Filter::Converters::Registration _registration;
    Dns::NameConversions::Registration _namesRegistration;

public:
    // the text read, of size bytes, copied from origin (the text itself when it is no copy)
    MessageBudgets(const char *text, size_t size, const char *origin);
    MessageBudgets(const MessageBudgets &) = delete;
    MessageBudgets &operator=(const MessageBudgets &) = delete;

    Filter::Converters::Budget &charsets() const { return *_charsets; }

    /**
     *  The host names of a text of size bytes copied from origin, read with
     *  the charsets given: a part or a field value made from a copy of a
     *  message's text while only the Scope of its charsets is open is still
     *  that message, found by the message's own text, so that it draws on
     *  the message's budget of libidn's work, not a fresh one
     */
    static std::shared_ptr<Dns::NameConversions> namesOf(const char *origin, size_t size,
                                                         const Filter::Converters::Budget &charsets);
    Dns::NameConversions &names() const { return *_names; }
};

}
