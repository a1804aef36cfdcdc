#pragma once
#include <cstddef>

namespace Zorvane::Mime {

/**
 *  The fast part of body canonicalization for a body held in memory: the
 *  runs of bytes that canonicalization leaves as they are, copied in blocks
 *  of 16 where the processor allows. In the relaxed form, white space that
 *  only shrinks (runs of blanks in a line, blanks before a CR LF, tabs) is
 *  done in the blocks as well.
 */
class CanonicalRuns
{
public:
    /**
     *  Copies the canonical form of the bytes from start on to out, up to
     *  the end or the first byte that needs the careful path (a lone CR or
     *  LF, or any changed byte where no block fits), and returns the
     *  position of that byte. The bytes before end hold no line end or
     *  (relaxed) blank at their end. out must have room for the bytes left
     *  and 16 more (whole blocks are stored), and is moved past the copy.
     */
    static size_t copy(const char *data, size_t start, size_t end, bool relaxed, char *&out);
};

}
