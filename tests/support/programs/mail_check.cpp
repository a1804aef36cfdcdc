// mail_check: one mail-authentication check from the command line, for the
// tests. "mail_check <check> options... [FILE]" prints the result word on one
// line (arc and dkim: one line per instance or signature of the message in
// FILE) and exits 0 whatever the result; --timeout bounds the DNS work of
// one check in seconds (spf: the whole check, arc and dkim: the key lookups
// of the message, all asked at once, a key not answered in time being
// temperror). Every check asks the nameserver given and no other. A usage
// error or a file that cannot be read exits 2. Each check is one row of the
// table below, with the options it takes.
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

/** a resolver that asks the nameserver of the options and no other */
Zorvane::Dns::Context keyContext(const Options &options)
{
    try {
        Zorvane::Dns::Context context({DNS::Ip(options.at("nameserver").c_str())});
        context.exclusive(true);
        return context;
    } catch (const std::runtime_error &error) {
        // a nameserver that is no IPv4 address
        throw std::invalid_argument(error.what());
    }
}

/** a check's outcome as printed: the result, and the reason of a result that is not pass */
struct Outcome
{
    const char *result;
    const char *reason;
};

Outcome outcome(const Zorvane::Mime::SignatureStatus &status) { return {status.result(), status.reason()}; }

std::string line(const std::string &start, const Outcome &outcome)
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

/** one signature field read into its status, or the outcome of a field that does not read */
template <typename Signature, typename Status> struct Read
{
    std::unique_ptr<Signature> signature;
    std::unique_ptr<Status> status;
    Outcome failure{Zorvane::Mime::Status::permerror, "Not all parameters set in signature"};

    Outcome result() const { return status ? outcome(*status) : failure; }
};

/** "i=N as=RESULT ams=RESULT", each followed by the reason of a result that is not pass */
std::string arc(const Options &options)
{
    using namespace Zorvane::Mime;
    auto object = message(options);
    Zorvane::Dns::Context context = keyContext(options);
    ArcSets sets(object->header());
    const auto &lines = object->header().lines();
    std::vector<Read<ArcSealSignature, ArcSealStatus>> seals(size_t(sets.highest()));
    std::vector<Read<ArcMessageSignature, SignatureStatus>> signatures(size_t(sets.highest()));
    std::vector<SignatureStatus::KeyCheck> checks;
    for (int n = 1; n <= sets.highest(); ++n) {
        auto &seal = seals[size_t(n - 1)];
        auto &signature = signatures[size_t(n - 1)];
        if (sets.seal(n) == ArcSets::none) seal.failure.reason = ArcReasons::brokenSets;
        else {
            const Value &value = lines[size_t(sets.seal(n))].value();
            try {
                seal.signature = std::make_unique<ArcSealSignature>(value.data(), value.size(), false);
                seal.status = std::make_unique<ArcSealStatus>(*seal.signature, sets);
                checks.push_back({seal.status.get(), seal.signature.get()});
            } catch (const std::exception &) {}
        }
        if (sets.signature(n) == ArcSets::none) signature.failure.reason = ArcReasons::brokenSets;
        else {
            const Value &value = lines[size_t(sets.signature(n))].value();
            try {
                signature.signature = std::make_unique<ArcMessageSignature>(value.data(), value.size(), false);
                signature.status = std::make_unique<SignatureStatus>();
                checks.push_back({signature.status.get(), signature.signature.get()});
            } catch (const std::exception &) {}
        }
    }
    SignatureStatus::initialize(context, *object, checks, seconds(options, keySeconds));
    std::vector<std::string> out;
    for (size_t n = 0; n < seals.size(); ++n)
        out.push_back(line("i=" + std::to_string(n + 1) + " as=", seals[n].result()) +
                      line(" ams=", signatures[n].result()));
    return joined(out);
}

/** "d=DOMAIN s=SELECTOR RESULT" and the reason of a result that is not pass, one line per DKIM-Signature */
std::string dkim(const Options &options)
{
    using namespace Zorvane::Mime;
    auto object = message(options);
    Zorvane::Dns::Context context = keyContext(options);
    std::vector<Read<DkimSignature, DkimStatus>> read;
    std::vector<SignatureStatus::KeyCheck> checks;
    for (const Line &field : object->header().lines()) {
        if (!field.key().same(Key("DKIM-Signature"))) continue;
        auto &item = read.emplace_back();
        try {
            item.signature = std::make_unique<DkimSignature>(field.value().data(), field.value().size(), false, false);
            item.status = std::make_unique<DkimStatus>(*item.signature);
            checks.push_back({item.status.get(), item.signature.get()});
        } catch (const std::exception &) {}
    }
    SignatureStatus::initialize(context, *object, checks, seconds(options, keySeconds));
    std::vector<std::string> out;
    for (const auto &item : read) {
        if (!item.signature) out.push_back("d= s= permerror Not all parameters set in signature");
        else
            out.push_back(
                line("d=" + item.signature->domain() + " s=" + item.signature->selector() + " ", item.result()));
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
