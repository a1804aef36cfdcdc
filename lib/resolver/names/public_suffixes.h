#pragma once
#include <cstddef>
#include <set>

namespace Zorvane::Dns {

/**
 *  The Public Suffix List compiled into the program, as two ordered sets of
 *  rules that point into the compiled-in text (nothing is copied). One
 *  process-wide instance, built on first use and never changed, so any
 *  thread may ask it.
 */
class PublicSuffixes
{
public:
    /** a rule without '*'; an exception rule began with '!' (not part of the text) */
    class Suffix
    {
    private:
        bool _exception;
        const char *_text;
        size_t _size;
        size_t _labels;

    public:
        Suffix(const char *text, size_t size, bool exception = false);
        virtual ~Suffix() = default;

        bool exception() const { return _exception; }
        const char *text() const { return _text; }
        size_t size() const { return _size; }
        size_t labels() const { return _labels; }
    };

    /** a rule with '*': its text, NUL-terminated in the compiled-in list, is an fnmatch pattern */
    class Wildcard : public Suffix
    {
    public:
        using Suffix::Suffix;
        virtual ~Wildcard() = default;
    };

    /** by length first, then case-insensitively */
    struct Order
    {
        bool operator()(const Suffix &a, const Suffix &b) const;
    };

private:
    std::set<Suffix, Order> _suffixes;
    std::set<Wildcard, Order> _wildcards;

    void add(const char *start, size_t size, bool wildcard);

public:
    /**
     *  from a list in its published text form; the rules are kept as pointers
     *  into it, so every line must end with a NUL byte (the wildcard texts
     *  serve as fnmatch patterns) and the list must outlive the object
     */
    PublicSuffixes(const char *list, size_t size);
    virtual ~PublicSuffixes() = default;

    /** the instance over the compiled-in list */
    static const PublicSuffixes *instance();

    size_t suffixes() const { return _suffixes.size(); }
    size_t wildcards() const { return _wildcards.size(); }

    /** the rule that decides the public suffix of the name, or null */
    const Suffix *match(const char *name) const;

    /** the public suffix of the name (into the list or into the name), or null */
    const char *suffix(const char *name) const;

    /** the organizational domain: a pointer into the name, or null */
    const char *organization(const char *name) const;
};

/** the compiled-in list: every line ended by a NUL byte */
extern const char publicSuffixList[];
extern const size_t publicSuffixListSize;

}
