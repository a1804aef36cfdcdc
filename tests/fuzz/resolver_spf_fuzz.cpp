// Feeds arbitrary bytes to the SPF record reader and the macro language: the
// bytes are read as the terms of a record, and every target domain of
// a record that reads is expanded for an IPv4 and an IPv6 client with the
// bytes as sender and HELO name too; an expansion never exceeds 253
// characters. The bytes also go to one macro read at their start, whose
// transformation of the bytes themselves must not fail. A bad record may
// only throw the standard runtime error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "resolver/spf/inputs.h"
#include "resolver/spf/macro_expand.h"
#include "resolver/spf/target_domain.h"
#include "resolver/spf/terms.h"

using namespace Zorvane::Dns::Spf2;

namespace {

void expandAll(const Record::Terms &terms, const Inputs &inputs)
{
    auto expand = [&inputs](const Record::Term &term) {
        if (!term.domain()) return;
        std::string name = term.domain()->expand([&inputs](char letter) { return inputs.value(letter, "d.example"); });
        if (name.size() > Domain::Spec::longest) std::abort();
    };
    for (const Record::Term &term : terms.mechanisms()) expand(term);
    if (terms.redirect()) expand(*terms.redirect());
    if (terms.exp()) expand(*terms.exp());
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    try {
        Record::Terms terms(text.data(), text.size());
        expandAll(terms, Inputs(DNS::Ip("192.0.2.3"), text, text + "@x.example"));
        expandAll(terms, Inputs(DNS::Ip("2001:db8::cb01"), "", text));
    } catch (const std::runtime_error &) {
        // a record that does not read
    }
    try {
        for (bool explanation : {false, true}) {
            Macro::Expand macro(text, explanation);
            if (macro.size() > text.size()) std::abort();
            (void)macro.transform(text);
        }
    } catch (const std::runtime_error &) {
        // no macro at the start
    }
    return 0;
}
