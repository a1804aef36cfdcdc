/*
 * Reads an option text as a truth value, which truth computes once for Boolean to keep.
 */
#include "vestrel/boolean.h"

#include <strings.h>

namespace {

bool truth(const char *text)
{
    if (!text || !*text) return false;
    // Only the first character counts here: "10" is true, while "01" falls through to the words
    // and ends false.
    if (*text >= '1' && *text <= '9') return true;
    for (const char *word : {"true", "yes", "y", "enabled"}) {
        if (strcasecmp(text, word) == 0) return true;
    }
    return false;
}

}

Boolean::Boolean(const char *text) : _value(truth(text)) {}
