// mail_check: one mail-authentication check from the command line, for the
// tests. "mail_check <check> options... [FILE]" prints the result word on one
// line (arc and dkim: one line per instance or signature of the message in
// FILE) and exits 0 whatever the result; --timeout bounds the DNS work of
// one check in seconds (spf: the whole check, arc and dkim: all key lookups
// of the message, a key not answered in time being temperror); a usage error or a file that cannot
// be read exits 2. Each check is one row of the table below, with the
// options it takes.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "mail/arc/arc_seal.h"
#include "mail/arc/arc_seal_status.h"
#include "mail/arc/arc_sets.h"
#include "mail/arc/arc_signatures.h"
#include "mail/header/object.h"
#include "resolver/jobs/context.h"
#include "resolver/spf/spf_status.h"
#include "support/programs/mail_keys.h"

namespace {

constexpr int usageError = 2;
// the bound of all key lookups of one message, unless --timeout sets another
constexpr double keySeconds = Zorvane::Mime::SignatureStatus::keySeconds;

using Options = std::map<std::string, std::string>;

struct Check
{
    const char *name;
    const char *usage;
    /** the options that must be given, and those that may */
    std::vector<std::string> required;
    std::vector<std::string> optional;
    /** the result word; throws std::invalid_argument for a bad option value */
    std::string (*run)(const Options &options);
    /** whether a message file follows the options; its path is the option "file" */
    bool file = false;
};

double seconds(const Options &options, double otherwise)
{
    auto found = options.find("timeout");
    if (found == options.end()) return otherwise;
    char *end = nullptr;
    double value = std::strtod(found->second.c_str(), &end);
    if (end == found->second.c_str() || *end != 0 || !(value > 0)) throw std::invalid_argument("bad --timeout");
    return value;
}

std::string spf(const Options &options)
{
    try {
        Zorvane::Dns::Context dns({DNS::Ip(options.at("nameserver").c_str())});
        Zorvane::Dns::IpAddress client(options.at("ip").c_str());
        Zorvane::Dns::SpfStatus status(dns, "", client, options.at("helo").c_str(), options.at("sender").c_str(),
                                       seconds(options, Zorvane::Dns::SpfStatus::defaultSeconds));
        return status.result();
    } catch (const std::invalid_argument &) {
        throw;
    } catch (const std::runtime_error &error) {
        // an address that does not read, or a nameserver that is no IPv4 address
        throw std::invalid_argument(error.what());
    }
}

/** the bytes of the file; one that cannot be opened or read (a folder) is a usage error, an empty one is not */
std::string contents(const std::string &path)
{
    int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) throw std::invalid_argument("cannot read " + path);
    std::string text;
    char block[65536];
    ssize_t got = 0;
    while ((got = read(descriptor, block, sizeof block)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0) text.append(block, size_t(got));
    close(descriptor);
    if (got < 0) throw std::invalid_argument("cannot read " + path);
    return text;
}

/** the message of the file; an unreadable file or a text that is no message is a usage error */
std::unique_ptr<Zorvane::Mime::Object> message(const Options &options)
{
    const std::string text = contents(options.at("file"));
    try {
        // an empty file is a message without fields
        return std::make_unique<Zorvane::Mime::Object>(text);
    } catch (const std::exception &error) {
        throw std::invalid_argument("no message in " + options.at("file") + ": " + error.what());
    }
}

std::string line(const std::string &start, const Support::MailOutcome &outcome)
{
    std::string text = start + outcome.result;
    if (outcome.result != Zorvane::Mime::Status::pass && outcome.reason) text += std::string(" ") + outcome.reason;
    return text;
}

std::string joined(const std::vector<std::string> &lines)
{
    std::string text;
    for (const auto &item : lines) text += (text.empty() ? "" : "\n") + item;
    return text;
}

/** "i=N as=RESULT ams=RESULT", each followed by the reason of a result that is not pass */
std::string arc(const Options &options)
{
    using namespace Zorvane::Mime;
    auto object = message(options);
    Support::KeyLookups keys(options.at("nameserver"), seconds(options, keySeconds));
    ArcSets sets(object->header());
    const auto &lines = object->header().lines();
    std::vector<std::string> out;
    for (int n = 1; n <= sets.highest(); ++n) {
        Support::MailOutcome seal{Status::permerror, ArcReasons::brokenSets};
        Support::MailOutcome signature{Status::permerror, ArcReasons::brokenSets};
        if (sets.seal(n) != ArcSets::none) {
            const Value &value = lines[size_t(sets.seal(n))].value();
            try {
                ArcSealSignature parsed(value.data(), value.size(), false);
                ArcSealStatus status(parsed, sets);
                seal = keys.verify(status, *object, parsed);
            } catch (const std::exception &) {
                seal.reason = "Not all parameters set in signature";
            }
        }
        if (sets.signature(n) != ArcSets::none) {
            const Value &value = lines[size_t(sets.signature(n))].value();
            try {
                ArcMessageSignature parsed(value.data(), value.size(), false);
                SignatureStatus status;
                signature = keys.verify(status, *object, parsed);
            } catch (const std::exception &) {
                signature.reason = "Not all parameters set in signature";
            }
        }
        out.push_back(line("i=" + std::to_string(n) + " as=", seal) + line(" ams=", signature));
    }
    return joined(out);
}

/** "d=DOMAIN s=SELECTOR RESULT" and the reason of a result that is not pass, one line per DKIM-Signature */
std::string dkim(const Options &options)
{
    using namespace Zorvane::Mime;
    auto object = message(options);
    Support::KeyLookups keys(options.at("nameserver"), seconds(options, keySeconds));
    std::vector<std::string> out;
    for (const Line &field : object->header().lines()) {
        if (!field.key().same(Key("DKIM-Signature"))) continue;
        try {
            DkimSignature signature(field.value().data(), field.value().size(), false, false);
            DkimStatus status(signature);
            auto outcome = keys.verify(status, *object, signature);
            out.push_back(line("d=" + signature.domain() + " s=" + signature.selector() + " ", outcome));
        } catch (const std::exception &) {
            out.push_back("d= s= permerror Not all parameters set in signature");
        }
    }
    return joined(out);
}

const Check checks[] = {
    {"spf",
     "--nameserver ADDR --ip IP --helo NAME --sender ADDR [--timeout SECONDS]",
     {"nameserver", "ip", "helo", "sender"},
     {"timeout"},
     spf},
    {"arc", "--nameserver ADDR [--timeout SECONDS] FILE", {"nameserver"}, {"timeout"}, arc, true},
    {"dkim", "--nameserver ADDR [--timeout SECONDS] FILE", {"nameserver"}, {"timeout"}, dkim, true},
};

bool listed(const std::vector<std::string> &names, const std::string &name)
{
    for (const std::string &candidate : names)
        if (name == candidate) return true;
    return false;
}

int usage(const char *problem)
{
    std::fprintf(stderr, "mail_check: %s\nusage:\n", problem);
    for (const Check &check : checks) std::fprintf(stderr, "  mail_check %s %s\n", check.name, check.usage);
    return usageError;
}

}

int main(int argc, char *argv[])
{
    if (argc < 2) return usage("no check named");
    const Check *check = nullptr;
    for (const Check &candidate : checks)
        if (std::strcmp(argv[1], candidate.name) == 0) check = &candidate;
    if (check == nullptr) return usage("unknown check");
    Options options;
    if (check->file) {
        if (argc < 3 || std::strncmp(argv[argc - 1], "--", 2) == 0) return usage("missing file");
        options.emplace("file", argv[--argc]);
    }
    for (int index = 2; index < argc; index += 2) {
        if (std::strncmp(argv[index], "--", 2) != 0 || index + 1 >= argc) return usage("options come as --name value");
        std::string name = argv[index] + 2;
        if (!listed(check->required, name) && !listed(check->optional, name)) return usage("unknown option");
        if (!options.emplace(name, argv[index + 1]).second) return usage("option given twice");
    }
    for (const std::string &name : check->required)
        if (options.count(name) == 0) return usage("missing option");
    try {
        // a message without signatures prints no line at all
        std::string lines = check->run(options);
        if (!lines.empty()) std::printf("%s\n", lines.c_str());
    } catch (const std::invalid_argument &error) {
        return usage(error.what());
    }
    return 0;
}
