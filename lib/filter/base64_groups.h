#pragma once
#include <cstddef>

#include "filter/result.h"

namespace Zorvane::Filter {

/**
 *  Base64 text that is whole groups of the alphabet, padded at its end only
 *  or missing only the padding of its last group (what a well-formed
 *  encoded word holds), decoded with one call of EVP_DecodeBlock a bounded
 *  chunk at a time, without the character-by-character gathering
 *  Base64Decode does to read broken text as OpenSSL's base64 BIO did.
 *  Gives the bytes Base64Decode gives for such text; any other text is left
 *  to it.
 */
class Base64Groups
{
public:
    /** the text is such (false for empty text) */
    static bool decodable(const char *text, size_t size);

    /** decodes decodable text into the result; the count it reports */
    static size_t write(const char *text, size_t size, Result *result);
};

}
