#include "mail/dkim/canonical_runs.h"

#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

namespace Zorvane::Mime {

namespace {

bool lineEnd(char c) { return c == '\r' || c == '\n'; }
bool blank(char c) { return c == ' ' || c == '\t'; }

/**
 *  Whether the byte at position stands in the canonical form as written:
 *  any byte but white space and line ends, a CR LF pair, and (relaxed) a
 *  single space before another byte of text. An LF counts only right
 *  behind a CR of the same run, which begins at start.
 */
bool kept(const char *data, size_t start, size_t position, size_t end, bool relaxed)
{
    switch (data[position]) {
    case '\r': return position + 1 < end && data[position + 1] == '\n';
    case '\n': return position > start && data[position - 1] == '\r';
    case '\t': return !relaxed;
    case ' ': return !relaxed || (position + 1 < end && !blank(data[position + 1]) && !lineEnd(data[position + 1]));
    default: return true;
    }
}

size_t copyBytes(const char *data, size_t start, size_t position, size_t end, bool relaxed, char *&out)
{
    while (position < end && kept(data, start, position, end, relaxed)) *out++ = data[position++];
    return position;
}

#if defined(__SSE2__)

/** the positions (as bits) of the 16 bytes that equal the character */
unsigned equal(__m128i bytes, char c) { return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)))); }

/** the positions (as bits) of the 16 bytes that are a space or below */
unsigned white(__m128i bytes)
{
    return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(' ')), bytes)));
}

/**
 *  The bytes of one block (16 from a position, and the byte after them) as
 *  masks of bit positions.
 */
struct Block
{
    __m128i here;
    unsigned spaces, tabs, cr, lf;
    // a blank or a line end follows; an LF follows
    unsigned beforeWhite, beforeLf;
    // no byte below a space but spaces, and none of them before one: the
    // block stands as written (most blocks of text)
    bool plain;

    Block(const char *data, size_t position, bool relaxed)
        : here(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + position)))
    {
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + position + 1));
        spaces = equal(here, ' ');
        plain = relaxed && ((white(here) & ~spaces) | (spaces & white(next))) == 0;
        if (plain) return;
        tabs = equal(here, '\t');
        cr = equal(here, '\r');
        lf = equal(here, '\n');
        beforeLf = equal(next, '\n');
        beforeWhite = equal(next, ' ') | equal(next, '\t') | equal(next, '\r') | beforeLf;
    }

    // a CR without its LF, an LF without its CR (crBefore: a CR of the same run stands before the block)
    unsigned lone(bool crBefore) const { return (cr & ~beforeLf) | (lf & ~((cr << 1) | (crBefore ? 1u : 0u))); }
    // the blanks that relaxed canonicalization drops: each before another blank or a line end
    unsigned dropped() const { return (spaces | tabs) & beforeWhite; }
    // the bytes that do not stand as written, as kept() tells them
    unsigned changed(bool crBefore, bool relaxed) const
    {
        return (lone(crBefore) | (relaxed ? dropped() | tabs : 0u)) & 0xFFFFu;
    }
};

/**
 *  The run from start on, copied from position on in the SSE2 form: whole
 *  blocks that stand as written are stored as they are; the first changed
 *  byte ends the copy.
 */
size_t copyBlocks(const char *data, size_t start, size_t position, size_t end, bool relaxed, char *&out)
{
    while (position + 17 <= end) {
        const Block block(data, position, relaxed);
        const unsigned changed =
            block.plain ? 0 : block.changed(position > start && data[position - 1] == '\r', relaxed);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), block.here);
        const size_t run = changed ? size_t(__builtin_ctz(changed)) : 16;
        out += run;
        position += run;
        if (changed) return position;
    }
    return copyBytes(data, start, position, end, relaxed, out);
}

/**
 *  For each set of 8 bits: the positions of the set bits packed to the
 *  front (the rest 0x80, which gives a zero byte), and how many there are.
 */
struct PackTable
{
    uint64_t positions[256];
    uint8_t count[256];

    constexpr PackTable() : positions{}, count{}
    {
        for (unsigned bits = 0; bits < 256; ++bits) {
            unsigned filled = 0;
            uint64_t packed = 0;
            for (unsigned bit = 0; bit < 8; ++bit)
                if (bits & (1u << bit)) packed |= uint64_t(bit) << (8 * filled++);
            for (unsigned rest = filled; rest < 8; ++rest) packed |= uint64_t(0x80) << (8 * rest);
            positions[bits] = packed;
            count[bits] = uint8_t(filled);
        }
    }
};

constexpr PackTable packTable;

/**
 *  The relaxed form with SSSE3: a block whose only changes are dropped
 *  blanks and tabs has its tabs made spaces and its kept bytes packed
 *  together by one shuffle, so lines with runs of blanks or blanks at their
 *  end need no byte-by-byte work.
 */
__attribute__((target("ssse3"))) size_t copyRelaxedBlocks(const char *data, size_t start, size_t end, char *&out)
{
    size_t position = start;
    while (position + 17 <= end) {
        const Block block(data, position, true);
        if (block.plain) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), block.here);
            out += 16;
            position += 16;
            continue;
        }
        const bool crBefore = position > start && data[position - 1] == '\r';
        if (block.lone(crBefore) & 0xFFFFu) return copyBlocks(data, start, position, end, true, out);
        const __m128i tabs = _mm_cmpeq_epi8(block.here, _mm_set1_epi8('\t'));
        const __m128i spaced =
            _mm_or_si128(_mm_andnot_si128(tabs, block.here), _mm_and_si128(tabs, _mm_set1_epi8(' ')));
        const unsigned kept = ~block.dropped() & 0xFFFFu, low = kept & 0xFFu, high = kept >> 8;
        // the second half's positions count from 8; 0x80 stays above 0x7F
        const __m128i order = _mm_set_epi64x(int64_t(packTable.positions[high] + 0x0808080808080808ull),
                                             int64_t(packTable.positions[low]));
        const __m128i packed = _mm_shuffle_epi8(spaced, order);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out), packed);
        out += packTable.count[low];
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_unpackhi_epi64(packed, packed));
        out += packTable.count[high];
        position += 16;
    }
    return copyBytes(data, start, position, end, true, out);
}

#endif

}

size_t CanonicalRuns::copy(const char *data, size_t start, size_t end, bool relaxed, char *&out)
{
#if defined(__SSE2__)
    static const bool shuffles = __builtin_cpu_supports("ssse3");
    if (relaxed && shuffles) return copyRelaxedBlocks(data, start, end, out);
    return copyBlocks(data, start, start, end, relaxed, out);
#else
    return copyBytes(data, start, start, end, relaxed, out);
#endif
}

}
