#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "json/value.h"
#include "vestrel/published_text.h"
#include "vestrel/request_body.h"

/**
 *  Everything the service needs of an instruction's document after its
 *  read, made in one pass over the values while they exist, so that no
 *  later step (the call, its result, a copy for later or for an overflow
 *  queue) reads or writes the whole document again: a document of
 *  megabytes costs seconds to read or write, and while the loop does that
 *  it reads neither the broker's socket nor anything else.
 *
 *  The document's text is the writer's (the text json() gives); the place
 *  where an attempt's result joins "results" is read off that one writing
 *  (the writer tells where "results" lies, and its spacing is fixed), so
 *  the text with a result is exactly what writing the document with that
 *  result appended would give. Only a "results" that holds JSON null has
 *  no place in the writing: then the document is written once more with a
 *  stand-in result and the two texts compared. Made on any one thread;
 *  plain data.
 */
struct Preparation
{
    // the document as the writer writes it, without this attempt's result
    std::string text;
    // text[0, at) + before + result + after + text[at + removed, end) is the text with a result
    size_t at = 0;
    size_t removed = 0;
    std::string before;
    std::string after;
    // whether the document has a place for a result (an object)
    bool placed = false;
    // the elements of "results" when it is an array
    uint64_t results = 0;

    // the members the instruction is made of, as text() gives them
    std::string url;
    std::string signId;
    std::string signKey;
    bool hasConnections = false;
    uint64_t connections = 0;

    RequestBody::Size size;
    // the request body and its content type, made when its size is within the limit and memory allowed it
    bool built = false;
    std::string body;
    std::string contentType;
    // the "Digest" header value of the body, made with it when the call is signed (empty: not made)
    std::string digest;
    // every string member of "headers", in order
    std::vector<std::pair<std::string, std::string>> headers;

    /**
     *  What the document gives. The document is written once (twice when
     *  its "results" is JSON null) and given back unchanged; a form body past the limit is not made, nor one for
     *  which memory ran out. A body made for a call that is signed (signing, or a "sign" member) has its
     *  digest made with it, so that no pass over it is left for the call. Throws std::bad_alloc.
     */
    static Preparation of(const Zorvane::JSON::Value &message, size_t bodyLimit, bool signing = false);

    /** the document's text with a result (the JSON text of a value) appended to its "results" */
    std::string with(const std::string &result) const;

    /**
     *  The same as published: text is this preparation's text, taken from
     *  it and shared; only the result and what joins it are made, so that
     *  a large document is never copied. Throws std::bad_alloc.
     */
    PublishedText published(std::shared_ptr<const std::string> text, const std::string &result) const;
};
