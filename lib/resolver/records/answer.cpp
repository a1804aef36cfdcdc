#include "resolver/records/answer.h"

#include <array>
#include <stdexcept>

#include <arpa/nameser.h>
#include <resolv.h>

#include "dns/message.h"
#include "dns/owners.h"
#include "dns/query.h"
#include "resolver/records/record.h"

namespace Zorvane::Dns {

namespace {

/** type, class, TTL and data length behind the owner name */
constexpr size_t fixedSize = 10;
/** type and class behind the question name, the class second */
constexpr ptrdiff_t typeSize = 2;
constexpr ptrdiff_t questionFixedSize = 2 * typeSize;
/** a compression pointer to the name right behind the header: the question's */
constexpr unsigned char toQuestion[] = {0xc0, DNS::Query::headerSize};

/** each byte with its letters in lower case */
constexpr std::array<unsigned char, 256> folded = [] {
    std::array<unsigned char, 256> table{};
    for (size_t c = 0; c < table.size(); ++c) table[c] = uint8_t(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return table;
}();

/** the two top bits of a length byte that make it a compression pointer */
constexpr unsigned char pointerBits = 0xc0;

/** the question and the owners of the records, compared in wire form; expanded to text only for a chain */
class Judge
{
private:
    const unsigned char *_message;
    const unsigned char *_end;
    const DNS::Owners *_owners;
    unsigned char _question[NS_MAXCDNAME];
    uint16_t _dnsclass = 0;
    bool _asked;

public:
    Judge(const DNS::Response &response, const DNS::Owners *owners)
        : _message(response.data()), _end(response.data() + response.size()), _owners(owners)
    {
        const unsigned char *question = _message + DNS::Query::headerSize;
        int length =
            response.questions() > 0 ? ns_name_unpack(_message, _end, question, _question, sizeof _question) : -1;
        // the class follows the name and the type
        _asked = length >= 0 && _end - question >= length + questionFixedSize;
        if (_asked) _dnsclass = ns_get16(question + length + typeSize);
    }

    bool asked() const { return _asked; }

    /** only records of the question's class answer it: one of class CH or ANY is no answer to IN */
    bool sameClass(const Rdata &record) const { return record.dnsclass() == _dnsclass; }

    bool owns(const unsigned char *owner) const
    {
        // the usual owner: a pointer to the question itself
        if (!_owners && owner + 1 < _end && owner[0] == toQuestion[0] && owner[1] == toQuestion[1]) return true;
        if (_owners) {
            char name[NS_MAXDNAME];
            return ns_name_uncompress(_message, _end, owner, name, sizeof name) >= 0 && _owners->contains(name);
        }
        return sameAsQuestion(owner);
    }

    /** the name at the position, pointers followed, is the question's, letters in either case */
    bool sameAsQuestion(const unsigned char *position) const
    {
        const unsigned char *own = _question;
        // every hop goes to a place of its own: more hops than bytes is a loop
        for (ptrdiff_t hops = 0; hops <= _end - _message;) {
            if (position >= _end) return false;
            unsigned char label = *position;
            if ((label & pointerBits) == pointerBits) {
                if (_end - position < 2) return false;
                position = _message + ((label & ~pointerBits) << 8 | position[1]);
                ++hops;
                continue;
            }
            // the unpacked question ends with its zero byte: a mismatch stops before its end
            if ((label & pointerBits) || label != *own) return false;
            if (label == 0) return true;
            if (_end - position <= label) return false;
            for (unsigned index = 1; index <= label; ++index)
                if (folded[position[index]] != folded[own[index]]) return false;
            position += label + 1;
            own += label + 1;
        }
        return false;
    }
};

}

bool belonging(const DNS::Response &response, uint16_t type, const DNS::Owners *owners,
               const std::function<void(const Rdata &)> &take)
{
    Judge judge(response, owners);
    if (!judge.asked()) return true;
    const unsigned char *end = response.data() + response.size();
    const unsigned char *position = response.handle()->_sections[ns_s_an];
    bool chained = false, elsewhere = false;
    for (uint16_t index = 0; position && index < response.records(ns_s_an); ++index) {
        const unsigned char *owner = position;
        int skipped = dn_skipname(position, end);
        if (skipped < 0 || end - position < ptrdiff_t(size_t(skipped) + fixedSize)) break;
        position += skipped;
        Rdata record(ns_get16(position), ns_get16(position + 2), ns_get32(position + 4), position + fixedSize,
                     ns_get16(position + 8));
        if (size_t(end - position) < fixedSize + record.size()) break;
        position += fixedSize + record.size();
        if (!judge.sameClass(record)) continue;
        if (record.type() == ns_t_cname) chained = true;
        if (record.type() != type) continue;
        if (judge.owns(owner)) take(record);
        else elsewhere = true;
    }
    return owners || !(chained && elsewhere);
}

}
