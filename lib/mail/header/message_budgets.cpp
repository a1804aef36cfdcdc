#include "mail/header/message_budgets.h"

namespace Zorvane::Mime {

namespace {

/**
 *  The host names of the message: a part made from a copy of its text while
 *  only the Scope of the message's charsets is open is still that message,
 *  found by the message's own text, so that it draws on the message's
 *  budget of libidn's work, not a fresh one
 */
std::shared_ptr<Dns::NameConversions> namesOf(const char *origin, size_t size,
                                              const Filter::Converters::Budget &charsets)
{
    if (Dns::NameConversions::current() == nullptr && Dns::NameConversions::registered(origin) == nullptr) {
        const char *message = charsets.text();
        if (message != nullptr)
            if (auto names = Dns::NameConversions::registered(message)) return names;
    }
    return Dns::NameConversions::of(origin, size);
}

}

MessageBudgets::MessageBudgets(const char *text, size_t size, const char *origin)
    : _charsets(Filter::Converters::budgetOf(origin)), _names(namesOf(origin, size, *_charsets)),
      _registration(text, size, _charsets, origin), _namesRegistration(text, size, _names)
{}

}
