// Feeds arbitrary bytes to the DKIM readers: the input up to its first NUL
// is a DKIM-Signature value, the rest a key record text. The value is read
// in every mode (also as an ARC signature), its b= removed; the record text
// is read as key tags, as a DKIM key record and as a DMARC record. Then the signature is checked
// against the record over a small message that carries it: whatever the
// bytes, the check ends with one of the result constants and throws
// nothing, and a pass needs a key that the record really holds. The value
// is also read as a whole message, each of its DKIM-Signature and
// ARC-Message-Signature fields checked against the record the same way, so
// that long inputs reach headers of many fields, names and signatures. The
// whole input is also a body whose one-pass canonical forms must equal the
// filter chain's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "mail/arc/arc_signatures.h"
#include "mail/dkim/canonical_body.h"
#include "mail/dkim/canonicalized_header.h"
#include "mail/dkim/signature.h"
#include "mail/dkim/status.h"
#include "mail/header/object.h"
#include "resolver/jobs/exception.h"
#include "resolver/records/dkim_record.h"
#include "resolver/records/dmarc_record.h"

namespace {

using namespace Zorvane;

void readRecords(const std::string &record)
{
    try {
        Dns::DkimKeyTags tags(record.data(), record.size());
        (void)tags.email();
        (void)tags.allows("sha256");
        (void)tags.sameDomain();
    } catch (const std::runtime_error &) {}
    try {
        Dns::DmarcRecord dmarc(record);
        if (dmarc.pct() < 0 || dmarc.pct() > 100) std::abort();
    } catch (const Dns::Mismatch &) {}
}

void expectResult(const char *result, const Mime::SignatureStatus &status, const Dns::DkimRecords &records)
{
    // policy only for a signature the verifier chose not to check, below as many as are checked
    const bool unchecked = result == Mime::Status::policy && status.reason() == Mime::SignatureStatus::notChecked;
    if (result != Mime::Status::pass && result != Mime::Status::fail && result != Mime::Status::permerror && !unchecked)
        std::abort();
    if (result != status.result()) std::abort();
    // a pass proves a key: without key data there is none
    if (result == Mime::Status::pass && records[0].p.empty()) std::abort();
}

void check(const std::string &value, const Dns::DkimRecords &records)
{
    // the value stands in a header of its own; it must not start a field of its own
    const std::string message = "From: a@example.com\r\nDKIM-Signature: " + value + "\r\n\r\nbody \r\n";
    try {
        Mime::Object object(message);
        Mime::DkimSignature signature(value.data(), value.size(), false, false);
        Mime::DkimStatus status(signature);
        expectResult(status.initialize(object, signature, records), status, records);
    } catch (const std::runtime_error &) {
        // a value or header that does not read
    }
}

std::unique_ptr<Mime::DkimSignature> signatureOf(const Mime::Line &line)
{
    static const Mime::Key dkim("DKIM-Signature"), arc("ARC-Message-Signature");
    const Mime::Value &value = line.value();
    if (line.key().same(dkim)) return std::make_unique<Mime::DkimSignature>(value.data(), value.size(), false, false);
    if (line.key().same(arc)) return std::make_unique<Mime::ArcMessageSignature>(value.data(), value.size(), false);
    return nullptr;
}

void checkFields(const std::string &text, const Dns::DkimRecords &records)
{
    std::unique_ptr<Mime::Object> object;
    try {
        object = std::make_unique<Mime::Object>(text);
    } catch (const std::runtime_error &) {
        return;
    }
    for (const Mime::Line &line : object->header().lines()) {
        try {
            auto signature = signatureOf(line);
            if (!signature) continue;
            Mime::SignatureStatus status;
            expectResult(status.initialize(*object, *signature, records), status, records);
        } catch (const std::runtime_error &) {
            // a value that does not read
        }
    }
}

void canonicalize(const char *text, size_t size)
{
    for (bool relaxed : {false, true}) {
        Mime::CanonicalizedBody chained;
        {
            Mime::CanonicalizeBody chain(&chained, relaxed);
            chain.append(text, size, false);
        }
        const std::string once = Mime::CanonicalizeBody::text(text, size, relaxed);
        if (once.size() != chained.size()) std::abort();
        if (!once.empty() && std::memcmp(once.data(), chained.data(), once.size()) != 0) std::abort();
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    const char *nul = static_cast<const char *>(std::memchr(text, '\0', size));
    const size_t split = nul ? size_t(nul - text) : size;
    const std::string value(text, split);
    const std::string record = nul ? std::string(nul + 1, size - split - 1) : std::string();
    for (bool strict : {false, true}) {
        for (bool arc : {false, true}) {
            // bad values are runtime errors: any other exception escapes and ends the run
            try {
                Mime::DkimSignature signature(value.data(), value.size(), strict, arc);
                (void)signature.complete();
                (void)signature.auid();
            } catch (const std::runtime_error &) {}
        }
        try {
            (void)Mime::ArcMessageSignature(value.data(), value.size(), strict).instance();
        } catch (const std::runtime_error &) {}
    }
    Mime::NakedSignature naked(value.data(), value.size());
    if (naked.text().size() > value.size()) std::abort();
    readRecords(record);
    Dns::DkimRecords records;
    try {
        records.add(Dns::DkimRecord(record));
        check(value, records);
        checkFields(value, records);
    } catch (const Dns::Mismatch &) {}
    canonicalize(text, size);
    return 0;
}
