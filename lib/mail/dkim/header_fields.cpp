#include "mail/dkim/header_fields.h"

#include <stdexcept>

#include "mail/dkim/chars.h"
#include "mail/dkim/words.h"

namespace Zorvane::Mime {

using namespace DkimChars;

DkimHeaderFields::DkimHeaderFields(const char *text, size_t length)
{
    _consumed = readList(text, length, skipSpace(text, length, 0), ':', [this](const char *item, size_t left) {
        std::string name;
        size_t consumed = DkimFieldname(item, left, name).consumed();
        _names.push_back(std::move(name));
        return consumed;
    });
}

size_t DkimHeaderFields::encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const
{
    (void)capabilities;
    // columns are counted from the start of "h=", so a fold keeps each
    // line below the preferred length
    constexpr size_t foldColumn = 74;
    size_t column = 2, written = 0;
    for (size_t i = 0; i < _names.size(); ++i) {
        const std::string &name = _names[i];
        if (i > 0) {
            if (column >= foldColumn) {
                written += result->append(" :", 2, true);
                column = 1;
            } else if (column == foldColumn - 1) {
                written += result->append(": ", 2, true);
                column = 0;
            } else {
                written += result->append(":", 1, true);
                column += 1;
            }
        }
        if (column + name.size() > foldColumn) {
            written += result->append(" ", 1, true);
            column = name.size();
        } else {
            column += name.size();
        }
        written += result->append(name.data(), name.size(), persistent);
    }
    return written;
}

}
