#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "browse/url/param.h"
#include "resolver/names/hostname.h"

namespace Zorvane::Browse {

/**
 *  A parsed URL: its text (without fragment), the positions of its parts,
 *  and its host as a Hostname. URLs are ordered so that they can key ordered
 *  maps. Every edit recomputes the positions; the host never changes.
 */
class Url
{
public:
    /**
     *  Positions of the parts of a URL text that it does not own. A part
     *  that is absent has a null start. Lengths follow from the neighbours.
     */
    class Pointers
    {
    private:
        const char *_text = nullptr;
        size_t _length = 0;
        const char *_user = nullptr;
        const char *_password = nullptr;
        const char *_host = nullptr;
        const char *_port = nullptr;
        const char *_path = nullptr;
        const char *_query = nullptr;

        const char *end() const { return _text + _length; }

        /** the end of the host and port: the path, the "?" or the end */
        const char *authorityEnd() const;

    public:
        Pointers() = default;

        /** throws "Invalid URL " and the text when it has no "://" */
        Pointers(const char *text, size_t length);

        virtual ~Pointers() = default;

        /** finds the parts; false when the text has no "://" */
        bool initialize(const char *text, size_t length);

        /** forgets every position and finds the parts of the text again */
        bool reset(const char *text, size_t length);

        const char *text() const { return _text; }
        size_t length() const { return _length; }

        /** the scheme runs from the text start to the "://" */
        size_t schemeLength() const;

        const char *user() const { return _user; }
        size_t userLength() const;
        const char *password() const { return _password; }
        size_t passwordLength() const;
        const char *host() const { return _host; }
        size_t hostLength() const;
        const char *port() const { return _port; }
        size_t portLength() const;

        /** the "/" that begins the path; the path runs to the end, query included */
        const char *path() const { return _path; }
        size_t pathLength() const;

        /** just after the "?" */
        const char *query() const { return _query; }
        size_t queryLength() const;
    };

private:
    std::string _text;
    Pointers _pointers;
    Zorvane::Dns::Hostname _hostname;

    /** the host name of the text's host part (checked not to be empty) */
    Zorvane::Dns::Hostname makeHostname(bool strict) const;

    /** the text is replaced; the positions follow */
    void replace(std::string text);

    int compare(const Url &other) const;

public:
    /**
     *  Keeps the text up to the first "#". Throws "Invalid URL " and the
     *  text when it has no "://", no host, or a port part that is not a
     *  number up to 65535; a host that the strict host-name rules refuse
     *  throws the host name's error.
     */
    Url(const char *text, size_t length);
    explicit Url(const std::string &text) : Url(text.data(), text.size()) {}

    /**
     *  A location (as in a redirect) resolved against a base URL as URI
     *  references are ("x" against "http://h" is "http://h/x", "../y"
     *  against "http://h/a/b/c" is "http://h/a/y"); the result must be a URL
     *  like any other, else it throws as the text constructor does.
     */
    Url(const Url &base, const char *location);

    Url(const Url &other);
    Url(Url &&other);
    Url &operator=(const Url &other);
    Url &operator=(Url &&other);
    virtual ~Url() = default;

    const std::string &str() const { return _text; }
    const char *text() const { return _text.c_str(); }
    size_t length() const { return _text.size(); }
    const Pointers &pointers() const { return _pointers; }
    const Zorvane::Dns::Hostname &hostname() const { return _hostname; }

    /** the port written in the URL, 0 without one */
    uint16_t port() const;

    /** the written port when there is a port part, else 443 for https, 80 for http, else 0 */
    uint16_t effectiveport() const;

    bool operator==(const Url &other) const { return compare(other) == 0; }
    bool operator<(const Url &other) const { return compare(other) < 0; }

    /** appends the text to the URL, form-encoded */
    void encode(const char *text, size_t length);

    /** calls the function for each pair of the query, in order, until it returns false */
    void traverse(const std::function<bool(const Param &)> &function) const;

    /** some pair's decoded name is the name */
    bool contains(const char *name) const;

    /** the decoded value of the first pair of that name; empty when there is none */
    std::string get(const char *name) const;

    /** removes every pair of that name */
    void remove(const char *name);

    /** appends one pair, both parts form-encoded */
    void add(const char *name, const char *value);

    /** replaces the path, keeping what comes before it and the query */
    void path(const char *path, size_t length);
};

}
