/*
 * Resolves URI references against a base. Parts splits each text into scheme, authority, path,
 * query and fragment, as string_views into the caller's texts, which must outlive it.
 * resolveReference then takes each part from the reference or the base, merge joins a relative
 * path onto the base's directory, and removeDotSegments collapses "." and ".." with dropLast.
 */
#include "browse/url/reference.h"

#include <cctype>

namespace Zorvane::Browse {

namespace {

/** the five parts of a URI reference; an absent part is not "defined", which differs from empty */
struct Parts
{
    std::string_view scheme, authority, path, query, fragment;
    bool hasScheme = false, hasAuthority = false, hasQuery = false, hasFragment = false;

    explicit Parts(std::string_view text)
    {
        // Cuts from the end in order: the fragment at the first "#", then the query at the first
        // "?" before it. So "p?q#f?g" gives fragment "f?g" and query "q".
        size_t hash = text.find('#');
        if (hash != std::string_view::npos) {
            hasFragment = true;
            fragment = text.substr(hash + 1);
            text = text.substr(0, hash);
        }
        size_t mark = text.find('?');
        if (mark != std::string_view::npos) {
            hasQuery = true;
            query = text.substr(mark + 1);
            text = text.substr(0, mark);
        }
        // The scheme is sought only after query and fragment are gone. "a/b:c" has none, because
        // "/" ends the scan.
        size_t colon = schemeLength(text);
        if (colon != std::string_view::npos) {
            hasScheme = true;
            scheme = text.substr(0, colon);
            text = text.substr(colon + 1);
        }
        // The authority runs to the next "/" and keeps any ":" or "@". Without a slash it takes
        // the rest: "//h" gives authority "h" and an empty path.
        if (text.substr(0, 2) == "//") {
            hasAuthority = true;
            size_t slash = text.find('/', 2);
            authority = text.substr(2, slash == std::string_view::npos ? std::string_view::npos : slash - 2);
            text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
        }
        path = text;
    }
};

/** the reference's relative path appended to the base path up to its last "/" */
std::string merge(const Parts &base, std::string_view path)
{
    if (base.hasAuthority && base.path.empty()) return "/" + std::string(path);
    size_t slash = base.path.rfind('/');
    // A base path without any "/" is replaced whole: base "a" and reference "b" give "b".
    if (slash == std::string_view::npos) return std::string(path);
    return std::string(base.path.substr(0, slash + 1)) + std::string(path);
}

/** drops the last segment of the output and its "/" */
void dropLast(std::string &output)
{
    size_t slash = output.rfind('/');
    // With no "/" the whole output goes: "a" followed by "/.." leaves "/".
    output.erase(slash == std::string::npos ? 0 : slash);
}

}

size_t schemeLength(std::string_view text)
{
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return std::string_view::npos;
    for (size_t i = 1; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == ':') return i;
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::string_view::npos;
    }
    return std::string_view::npos;
}

std::string removeDotSegments(std::string_view input)
{
    std::string output;
    // Each pass removes a prefix of input, so the loop ends. For "/a/b/../c", "/a" and "/b" are
    // appended, then "/../" drops "/b" and leaves "/c", giving "/a/c".
    while (!input.empty()) {
        if (input.substr(0, 3) == "../") input.remove_prefix(3);
        else if (input.substr(0, 2) == "./") input.remove_prefix(2);
        else if (input.substr(0, 3) == "/./") input.remove_prefix(2);
        else if (input == "/.") input = "/";
        else if (input.substr(0, 4) == "/../") {
            input.remove_prefix(3);
            dropLast(output);
        } else if (input == "/..") {
            dropLast(output);
            input = "/";
        } else if (input == "." || input == "..") input = {};
        else {
            // the first segment, with its leading "/", up to the next "/"
            size_t next = input.find('/', 1);
            if (next == std::string_view::npos) next = input.size();
            output.append(input.substr(0, next));
            input.remove_prefix(next);
        }
    }
    return output;
}

std::string resolveReference(std::string_view baseText, std::string_view referenceText)
{
    Parts base(baseText), reference(referenceText);
    Parts target(std::string_view{});
    std::string path;
    if (reference.hasScheme) {
        target = reference;
        path = removeDotSegments(reference.path);
    } else {
        target.scheme = base.scheme;
        target.hasScheme = base.hasScheme;
        if (reference.hasAuthority) {
            target.authority = reference.authority;
            target.hasAuthority = true;
            path = removeDotSegments(reference.path);
            target.query = reference.query;
            target.hasQuery = reference.hasQuery;
        } else {
            target.authority = base.authority;
            target.hasAuthority = base.hasAuthority;
            if (reference.path.empty()) {
                path = std::string(base.path);
                target.query = reference.hasQuery ? reference.query : base.query;
                target.hasQuery = reference.hasQuery || base.hasQuery;
            } else {
                path = removeDotSegments(reference.path[0] == '/' ? std::string(reference.path)
                                                                  : merge(base, reference.path));
                target.query = reference.query;
                target.hasQuery = reference.hasQuery;
            }
        }
    }
    std::string result;
    if (target.hasScheme) result.append(target.scheme).append(":");
    if (target.hasAuthority) result.append("//").append(target.authority);
    result += path;
    if (target.hasQuery) result.append("?").append(target.query);
    // The fragment only comes from the reference; a fragment of the base is never carried over.
    if (reference.hasFragment) result.append("#").append(reference.fragment);
    return result;
}

}
