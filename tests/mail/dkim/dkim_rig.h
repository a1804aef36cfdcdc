#pragma once
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "field_statuses.h"
#include "mail/dkim/signature.h"
#include "mail/dkim/status.h"
#include "mail/header/object.h"
#include "resolver/records/dkim_record.h"
#include "support/fixtures/command.h"

namespace DkimTest {

/** a folder of keys made with the openssl command, removed with it */
class Keys
{
private:
    std::string _folder;

public:
    Keys()
    {
        char pattern[] = "/tmp/dkim-keys-XXXXXX";
        _folder = mkdtemp(pattern);
    }
    ~Keys() { Support::command("rm -rf " + _folder); }
    Keys(const Keys &) = delete;
    Keys &operator=(const Keys &) = delete;

    const std::string &folder() const { return _folder; }

    /** a new RSA private key of the size; its file */
    std::string rsa(const std::string &name, int bits) const
    {
        std::string path = _folder + "/" + name + ".pem";
        Support::command("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + std::to_string(bits) + " -out " +
                         path + " 2>/dev/null");
        return path;
    }

    /** a new P-256 private key; its file */
    std::string ec(const std::string &name) const
    {
        std::string path = _folder + "/" + name + ".pem";
        Support::command("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + path +
                         " 2>/dev/null");
        return path;
    }

    /** the public key of a private key file as bare base64, as key records publish it */
    static std::string published(const std::string &path)
    {
        std::string pem = Support::command("openssl pkey -in " + path + " -pubout 2>/dev/null");
        std::string out;
        size_t start = 0;
        while (start < pem.size()) {
            size_t end = pem.find('\n', start);
            if (end == std::string::npos) end = pem.size();
            std::string line = pem.substr(start, end - start);
            if (line.rfind("-----", 0) != 0) out += line;
            start = end + 1;
        }
        return out;
    }
};

/** python3-dkim's signature of the message (options as name=value, see dkim_peer.py), placed on top of it */
inline std::string peerSigned(const Keys &keys, const std::string &key, const std::string &message,
                              const std::vector<std::string> &options = {})
{
    const std::string file = keys.folder() + "/message.eml";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << message;
    std::string line = std::string("/usr/bin/python3 ") + DKIM_PEER + " sign " + key + " " + file;
    for (const auto &option : options) line += " '" + option + "'";
    return Support::command(line);
}

/** the outcome of checking a message's topmost (or given) DKIM signature */
struct Outcome
{
    std::string result;
    std::string reason;
    bool partial = false;

    bool operator==(const Outcome &other) const = default;
};

inline std::ostream &operator<<(std::ostream &out, const Outcome &outcome)
{
    return out << outcome.result << " \"" << outcome.reason << "\"" << (outcome.partial ? " partial" : "");
}

/** the signature of the message's DKIM-Signature field at the index (from the top) */
inline Zorvane::Mime::DkimSignature signatureOf(const Zorvane::Mime::Object &object, size_t index = 0,
                                                bool strict = false)
{
    auto values = object.header().all("DKIM-Signature");
    if (index >= values.size()) throw std::runtime_error("no such signature");
    return Zorvane::Mime::DkimSignature(values[index].data(), values[index].size(), strict, false);
}

inline Outcome outcome(const Zorvane::Mime::DkimStatus &status)
{
    return {status.result(), status.reason() ? status.reason() : "", status.partial()};
}

/** checks the message's signature against key record texts */
inline Outcome verified(const std::string &message, const std::vector<std::string> &records, size_t index = 0,
                        bool strict = false)
{
    Zorvane::Mime::Object object(message);
    auto signature = signatureOf(object, index, strict);
    Zorvane::Dns::DkimRecords list;
    for (const auto &text : records) list.add(Zorvane::Dns::DkimRecord(text));
    Zorvane::Mime::DkimStatus status(signature);
    status.initialize(object, signature, list);
    return outcome(status);
}

inline Outcome pass(bool partial = false) { return {"pass", "", partial}; }
inline Outcome failed(const char *result, const char *reason) { return {result, reason, false}; }

}
