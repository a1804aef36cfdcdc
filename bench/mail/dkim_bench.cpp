// Verifying a DKIM signature (rsa-sha256, RSA-2048, c=relaxed/relaxed) over
// a 20 KiB message, the key record answered from memory, against the bound
// that OpenSSL itself sets: one SHA-256 over the same bytes plus one
// RSA-2048 verify. python3-dkim's rate over the same message is printed
// beside them. The key is made with the openssl command and the message
// signed by python3-dkim when the benchmark starts. Each contender runs in
// a process of its own, the order alternates from pair to pair, and the
// load is printed with each pair; rates are per CPU second (user+system).
//
//   mail_dkim_bench [pairs] [count]    (defaults 5 and 50000)
//   mail_dkim_bench hostile [megabytes] [shape]  (default 25, all shapes; see hostile.h)
//   mail_dkim_bench sweep [megabytes] [row]      (default 25, all rows; see sweep.h)
//
// The default count times each side for about two seconds, long enough that
// a pair is not read from a few clock ticks; python3-dkim verifies a
// fiftieth of it, being that much slower.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/mail/hostile.h"
#include "bench/mail/sweep.h"
#include "bench/support/isolated_rate.h"
#include "mail/dkim/canonical_body.h"
#include "mail/dkim/canonicalized_header.h"
#include "mail/dkim/signature.h"
#include "mail/dkim/status.h"
#include "mail/header/object.h"
#include "openssl/functions.h"
#include "openssl/public_key.h"
#include "openssl/signature.h"
#include "resolver/records/dkim_record.h"

using namespace Zorvane;

namespace {

std::string command(const std::string &line)
{
    std::string output;
    if (FILE *pipe = popen(line.c_str(), "r")) {
        char block[4096];
        size_t got;
        while ((got = fread(block, 1, sizeof block, pipe)) > 0) output.append(block, got);
        pclose(pipe);
    }
    return output;
}

/** about 20 KiB of mail text: lines of words, some with white space at their end, a few blank lines */
std::string body()
{
    static const char *words[] = {"the",      "quarterly", "figures", "arrive", "on",     "Monday;", "please", "check",
                                  "attached", "numbers",   "and",     "reply",  "before", "noon.",   "Thanks", "again"};
    std::string text;
    size_t word = 0, line = 0;
    while (text.size() < 20 * 1024) {
        std::string current;
        while (current.size() < 64) {
            current += std::string(words[word % 16]) + (word % 7 ? " " : "  ");
            ++word;
        }
        if (++line % 5 == 0) current += " \t";
        text += current + "\r\n";
        if (line % 12 == 0) text += "\r\n";
    }
    return text;
}

const char *header = "From: Joe SixPack <joe@example.com>\r\n"
                     "To: Suzie Q <suzie@example.net>\r\n"
                     "Subject: Quarterly figures\r\n"
                     "Date: Fri, 11 Jul 2003 21:00:37 -0700\r\n"
                     "Message-ID: <20030712040037.46341.5F8J@example.com>\r\n"
                     "MIME-Version: 1.0\r\n"
                     "Content-Type: text/plain; charset=us-ascii\r\n"
                     "\r\n";

const char *signer = "import dkim, sys\n"
                     "message = open(sys.argv[1], 'rb').read()\n"
                     "key = open(sys.argv[2], 'rb').read()\n"
                     "sys.stdout.buffer.write(dkim.sign(message, b'sel', b'example.com', key,\n"
                     "    canonicalize=(b'relaxed', b'relaxed'),\n"
                     "    include_headers=[b'from', b'to', b'subject', b'date', b'message-id']) + message)\n";

const char *verifier = "import dkim, sys, time\n"
                       "message = open(sys.argv[1], 'rb').read()\n"
                       "record = open(sys.argv[2], 'rb').read()\n"
                       "count = int(sys.argv[3])\n"
                       "dns = lambda name, timeout=5: record\n"
                       "assert dkim.verify(message, dnsfunc=dns)\n"
                       "for i in range(max(count // 10, 1)): dkim.verify(message, dnsfunc=dns)\n"
                       "start = time.process_time()\n"
                       "for i in range(count): dkim.verify(message, dnsfunc=dns)\n"
                       "print(count / (time.process_time() - start))\n";

volatile size_t sink = 0;

}

int main(int argc, char **argv)
{
    const bool hostile = argc > 1 && std::string(argv[1]) == "hostile";
    const bool sweep = argc > 1 && std::string(argv[1]) == "sweep";
    size_t pairs = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 5;
    const size_t count = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 50000;
    if (pairs < 3) pairs = 3;

    char pattern[] = "/tmp/dkim-bench-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    const std::string key = folder + "/key.pem", plain = folder + "/plain.eml", signedFile = folder + "/signed.eml";
    command("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + key + " 2>/dev/null");
    std::ofstream(plain, std::ios::binary) << header << body();
    std::ofstream(folder + "/sign.py") << signer;
    std::ofstream(folder + "/verify.py") << verifier;
    const std::string message = command("/usr/bin/python3 " + folder + "/sign.py " + plain + " " + key);
    std::ofstream(signedFile, std::ios::binary) << message;
    std::string published;
    std::istringstream pem(command("openssl pkey -in " + key + " -pubout 2>/dev/null"));
    for (std::string line; std::getline(pem, line);)
        if (line.rfind("-----", 0) != 0) published += line;
    const std::string recordText = "v=DKIM1; k=rsa; p=" + published;
    std::ofstream(folder + "/record.txt", std::ios::binary) << recordText;

    if (hostile || sweep) {
        const size_t megabytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 25;
        const std::string only = argc > 3 ? argv[3] : "";
        const int status =
            hostile ? Bench::hostile(megabytes, recordText, only) : Bench::sweep(megabytes, recordText, only);
        command("rm -rf " + folder);
        return status;
    }

    Dns::DkimRecords records;
    records.add(Dns::DkimRecord(recordText));
    auto ours = [&] {
        Mime::Object object(message);
        const Mime::Value &value = object.header().get("DKIM-Signature");
        Mime::DkimSignature signature(value.data(), value.size(), true, false);
        Mime::DkimStatus status(signature);
        if (status.initialize(object, signature, records) != Mime::Status::pass) std::abort();
    };

    // the bound: the signature bytes, the key and the signed header text prepared once
    Mime::Object object(message);
    const Mime::Value &value = object.header().get("DKIM-Signature");
    Mime::DkimSignature signature(value.data(), value.size(), true, false);
    Mime::DkimStatus status(signature);
    if (status.initialize(object, signature, records) != Mime::Status::pass) {
        std::fprintf(stderr, "the signature does not verify: %s\n", status.reason() ? status.reason() : "");
        return 1;
    }
    Mime::CanonicalizedHeader signedHeader(Mime::Capabilities::utf8(), false);
    signedHeader.add(object.header(), signature.fields());
    signedHeader.addSignature(object.header(), signature);
    const std::string headerText = signedHeader.text();
    OpenSSL::PublicKey publicKey(published.data(), published.size());
    const std::string bytes = command("printf '%s' '" + signature.signature() + "' | tr -d ' \\t\\r\\n' | base64 -d");
    OpenSSL::Signature check(publicKey.key(), "sha256", bytes);
    if (!check.verify(headerText.data(), headerText.size())) {
        std::fprintf(stderr, "the bound's verify failed\n");
        return 1;
    }
    auto bound = [&] {
        unsigned char digest[32];
        OpenSSL::SHA256(reinterpret_cast<const unsigned char *>(message.data()), message.size(), digest);
        sink = sink + digest[0];
        if (!check.verify(headerText.data(), headerText.size())) std::abort();
    };
    auto python = [&] {
        return std::strtod(command("/usr/bin/python3 " + folder + "/verify.py " + signedFile + " " + folder +
                                   "/record.txt " + std::to_string(std::max<size_t>(count / 50, 20)))
                               .c_str(),
                           nullptr);
    };

    // where the time goes, in this process: reading the key, canonicalizing the body
    // a key read takes about a millisecond: a few hundred tell its cost
    const double keyRate = Bench::rate(std::min<size_t>(count, 300),
                                       [&] { OpenSSL::PublicKey parsed(published.data(), published.size()); });
    const double bodyRate = Bench::rate(
        count, [&] { sink = sink + Mime::CanonicalizeBody::text(object.body(), object.bodySize(), true).size(); });
    std::printf("parts: reading the key %.1f us (once per key and thread), relaxed body canonicalization %.1f us\n",
                1e6 / keyRate, 1e6 / bodyRate);
    std::printf("message: %zu bytes, rsa-sha256 with RSA-2048, c=relaxed/relaxed; %zu verifications per side\n",
                message.size(), count);
    std::vector<double> ratios;
    for (size_t pair = 0; pair < pairs; ++pair) {
        const std::string before = Bench::load();
        double our = 0, their = 0;
        if (pair % 2 == 0) {
            our = Bench::isolatedRate(count, ours);
            their = Bench::isolatedRate(count, bound);
        } else {
            their = Bench::isolatedRate(count, bound);
            our = Bench::isolatedRate(count, ours);
        }
        const double peer = python();
        ratios.push_back(our / their);
        std::printf("pair %zu (load %s): ours %.0f/s (%.1f us CPU), OpenSSL bound %.0f/s (%.1f us), ratio %.2f; "
                    "python3-dkim %.0f/s\n",
                    pair + 1, before.c_str(), our, 1e6 / our, their, 1e6 / their, our / their, peer);
    }
    std::printf("median ratio ours / OpenSSL bound: %.2f (load now %s)\n", Bench::median(ratios),
                Bench::load().c_str());
    command("rm -rf " + folder);
    return 0;
}
