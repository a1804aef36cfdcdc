/*
 * Decodes percent escapes with a three-state machine kept in members, so an escape split across
 * blocks still decodes. The percent sign and the first digit are cut from the run and the first
 * digit is remembered; the second digit yields the decoded byte, which is inserted as a copy.
 * Plain bytes pass through a Run in as few blocks as possible.
 */
#include "filter/percent_decode.h"

#include "filter/run.h"

namespace Zorvane::Filter {

namespace {

// "0" to "9" give 0 to 9; anything else is taken as a letter digit
int digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    constexpr int letterOffset = 87;
    char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    // With an offset of 87, 'a' (97) gives 10 and 'F' gives 15; any byte that is not a digit gives
    // a value outside 0 to 15.
    return lower - letterOffset;
}

}

size_t PercentDecode::process(const char *data, size_t size, bool persistent)
{
    Run run(_next, data, persistent);
    const char *end = data + size;
    for (const char *p = data; p < end; ++p) {
        switch (_state) {
        case plain:
            if (*p == '%') {
                run.cut(p, 1);
                _state = afterPercent;
            } else if (*p == '+' && _plus) {
                run.cut(p, 1);
                run.insert(" ", 1, true);
            }
            break;
        case afterPercent:
            _first = *p;
            _state = afterFirstDigit;
            run.restart(p + 1);
            break;
        default:
            char decoded = static_cast<char>((digit(_first) * 16 | digit(*p)) & 0xFF);
            run.insert(&decoded, 1, false);
            run.restart(p + 1);
            _state = plain;
            break;
        }
    }
    // Inside an escape the run already starts at end, because it was restarted past the consumed
    // bytes, so there is nothing to pass.
    if (_state == plain) run.cut(end);
    return run.count();
}

}
