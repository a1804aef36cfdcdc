/*
 * Gives Handler empty default bodies for every onResolved form and builds its onError forms with
 * one macro per lookup key: a name; a domain and selector; an address; a name, port and protocol.
 * For each key, the GaiException, RcodeException and TimeoutException forms cast to Exception and
 * call that key's Exception form. The Exception form calls the (key, Error, message) form with
 * exception.type() and exception.what(), and that last form does nothing. Every hop is a virtual
 * call, so an override at any level receives all the errors that fall through to it.
 */
#include "resolver/jobs/handler.h"

namespace Zorvane::Dns {

// the results are passed on by rvalue reference; a handler that does not
// want a kind lets it go unused
void Handler::onResolved(const char *, IpAddresses &&) {}
void Handler::onResolved(const IpAddress &, Hostname &&) {}
void Handler::onResolved(const char *, NsRecords &&) {}
void Handler::onResolved(const char *, MxRecords &&) {}
void Handler::onResolved(const char *, MxIpAddresses &&) {}
void Handler::onResolved(const char *, TxtRecords &&) {}
void Handler::onResolved(const char *, ARecords &&) {}
void Handler::onResolved(const char *, AaaaRecords &&) {}
void Handler::onResolved(const char *, CnameRecords &&) {}
void Handler::onResolved(const char *, uint16_t, const char *, TlsaRecords &&) {}
void Handler::onResolved(const char *, const char *, DkimRecords &&) {}
void Handler::onResolved(const char *, SpfRecords &&) {}
void Handler::onResolved(const char *, DmarcRecords &&) {}
void Handler::onResolved(const char *, CaaRecords &&) {}
void Handler::onResolved(SpfStatus &&) {}
void Handler::onResolved(const char *, const char *) {}

namespace {
// Takes the key arguments only so that the empty (key, Error, message) bodies use them; it does
// nothing with them.
template <typename... Values> void unused(const Values &...) {}
}

// every exception form falls through to the plain Exception form of its key,
// and that one to the form with the kind and the text
#define ZORVANE_DNS_ERROR_FORMS(params, args)                                                                          \
    void Handler::onError(params, Error, const char *) { unused(args); }                                               \
    void Handler::onError(params, const Exception &exception) { onError(args, exception.type(), exception.what()); }   \
    void Handler::onError(params, const GaiException &exception)                                                       \
    {                                                                                                                  \
        onError(args, static_cast<const Exception &>(exception));                                                      \
    }                                                                                                                  \
    void Handler::onError(params, const RcodeException &exception)                                                     \
    {                                                                                                                  \
        onError(args, static_cast<const Exception &>(exception));                                                      \
    }                                                                                                                  \
    void Handler::onError(params, const TimeoutException &exception)                                                   \
    {                                                                                                                  \
        onError(args, static_cast<const Exception &>(exception));                                                      \
    }

// Lets a key with several parts pass as a single macro argument: it becomes a comma only after the
// macro's arguments are split, so params and args each carry the whole list.
#define ZORVANE_COMMA ,
// For the name key, params is "const char *name" and args is "name". So onError(name,
// TimeoutException) calls onError(name, Exception), which then calls onError(name, type, what).
ZORVANE_DNS_ERROR_FORMS(const char *name, name)
ZORVANE_DNS_ERROR_FORMS(const char *domain ZORVANE_COMMA const char *selector, domain ZORVANE_COMMA selector)
ZORVANE_DNS_ERROR_FORMS(const IpAddress &address, address)
ZORVANE_DNS_ERROR_FORMS(const char *name ZORVANE_COMMA uint16_t port ZORVANE_COMMA const char *protocol,
                        name ZORVANE_COMMA port ZORVANE_COMMA protocol)
#undef ZORVANE_COMMA
#undef ZORVANE_DNS_ERROR_FORMS

}
