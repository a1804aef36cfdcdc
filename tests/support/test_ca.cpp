/*
 * Runs a throwaway certificate authority for tests by driving the openssl command line inside a
 * private temporary directory. The constructor writes an openssl ca configuration, an empty index
 * and a serial file, then makes a self-signed CA certificate. issue makes a key and a request for
 * each stem and has the CA sign it, and the destructor removes the directory and everything in it.
 * Every command goes through run, which first changes into that directory, so the file names given
 * to openssl are relative to it. Requests whose names hold a NUL byte take a separate path that
 * edits the DER request before it is signed.
 */
#include "support/test_ca.h"
#include "support/command.h"
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace Support {

namespace {

// Writes the content as given. The stream's state is checked after writing, so a failure to open
// or to write both throw.
void write(const std::string &path, const std::string &content)
{
    std::ofstream file(path);
    file << content;
    if (!file) throw std::runtime_error("cannot write " + path);
}

// Wraps text in single quotes for the shell, so the text itself must not contain a single quote.
std::string quoted(const std::string &text) { return "'" + text + "'"; }

/** stands in for a NUL byte on the openssl command line, which cannot carry one */
constexpr char nulStandIn = '\x01';

// Returns a copy with each NUL byte replaced by nulStandIn; for example, "a\0b" becomes "a\x01b".
std::string standIn(std::string text)
{
    for (char &c : text)
        if (c == '\0') c = nulStandIn;
    return text;
}

/** the names of a request that hold a NUL byte: the common name and the values of the alternative names */
std::vector<std::string> namesWithNul(const TestCa::Request &request)
{
    std::vector<std::string> names;
    if (request.commonName.find('\0') != std::string::npos) names.push_back(request.commonName);
    size_t start = 0;
    // Splits altNames at commas and looks only at the part after each item's first colon, or at
    // the whole item if it has none. For "DNS:a,IP:b" (size 10), the loop visits items starting at
    // 0 and 6, then start becomes 11 and the loop stops. An empty list gives a single empty item.
    while (start <= request.altNames.size()) {
        size_t end = std::min(request.altNames.find(',', start), request.altNames.size());
        std::string item = request.altNames.substr(start, end - start);
        size_t colon = item.find(':');
        std::string value = colon == std::string::npos ? item : item.substr(colon + 1);
        if (value.find('\0') != std::string::npos) names.push_back(value);
        start = end + 1;
    }
    return names;
}

}

void TestCa::run(const std::string &command) const
{
    // The command runs in the shell from the CA directory, with stdout and stderr appended to
    // log.txt. Any nonzero status throws, and the message names the command.
    std::string line = "cd " + quoted(_directory) + " && " + command + " >>log.txt 2>&1";
    if (std::system(line.c_str()) != 0) throw std::runtime_error("test CA command failed: " + command);
}

TestCa::TestCa(const std::string &name)
{
    char pattern[] = "/tmp/zorvane-ca-XXXXXX";
    // mkdtemp fills in the XXXXXX in place, so afterwards pattern holds the path of the directory
    // it created.
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot make a directory for the test CA");
    _directory = pattern;
    std::filesystem::create_directory(_directory + "/issued");
    write(_directory + "/index.txt", "");
    // The configuration points every file openssl ca uses at this directory. The loose policy
    // demands only a common name, unique_subject = no allows the same subject to be issued again,
    // and copy_extensions = none keeps only the extensions that issue supplies in its -extfile.
    write(_directory + "/ca.cnf", "[ca]\ndefault_ca = test\n"
                                  "[test]\ndir = " +
                                      _directory +
                                      "\ndatabase = $dir/index.txt\nnew_certs_dir = $dir/issued\n"
                                      "serial = $dir/serial\ndefault_md = sha256\npolicy = loose\nunique_subject = no\n"
                                      "email_in_dn = no\ncopy_extensions = none\n"
                                      "[loose]\ncommonName = supplied\n");
    write(_directory + "/serial", "1000\n");
    // The CA key must exist before the self-signing req below, which reads ca.key from the
    // directory.
    makeKey("ca");
    // -x509 self-signs directly, and the two critical extensions mark the certificate as a CA that
    // may sign certificates and CRLs.
    run("openssl req -x509 -new -key ca.key -out ca.pem -days 30 -subj " + quoted("/CN=" + name) +
        " -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign'");
}

TestCa::~TestCa()
{
    // The error_code overload of remove_all keeps a failed removal from throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(_directory, ignored);
}

std::string TestCa::makeKey(const std::string &stem, int bits)
{
    // The key file is named relative to the directory, and the returned path is absolute.
    run("openssl genrsa -traditional -out " + stem + ".key " + std::to_string(bits));
    return _directory + "/" + stem + ".key";
}

TestCa::Issued TestCa::issueWithNul(const std::string &stem, const Request &request)
{
    // Dates are refused because this path signs with openssl req, which is given only the fixed
    // -days 30.
    if (!request.startDate.empty() || !request.endDate.empty())
        throw std::runtime_error("a certificate with a NUL in a name takes the default validity");
    // The request is made with a stand-in byte, the stand-in replaced by NUL
    // in its DER form, and the request signed by the CA as it is: "openssl
    // req" with a CA does not check the request's own signature, so the
    // certificate is a properly signed one that carries the forged name.
    makeKey(stem);
    std::string command = "openssl req -new -key " + stem + ".key -outform DER -out " + stem + ".csr -subj " +
                          quoted("/CN=" + standIn(request.commonName));
    if (!request.altNames.empty()) command += " -addext " + quoted("subjectAltName=" + standIn(request.altNames));
    if (!request.keyUsage.empty()) command += " -addext " + quoted("keyUsage=" + request.keyUsage);
    run(command);
    std::string csr = readFile(_directory + "/" + stem + ".csr");
    // Each NUL-bearing name is found in the DER bytes by its altered spelling and overwritten in
    // place. Since one byte replaces one byte, every encoded length stays valid. The search
    // resumes after each replacement, so every occurrence is changed, and a name that cannot be
    // found throws.
    for (const std::string &name : namesWithNul(request)) {
        std::string marked = standIn(name);
        size_t found = csr.find(marked);
        if (found == std::string::npos) throw std::runtime_error("name not found in the request: " + marked);
        for (; found != std::string::npos; found = csr.find(marked, found + name.size()))
            csr.replace(found, name.size(), name);
    }
    write(_directory + "/" + stem + ".csr", csr);
    // The serial comes from _serial, pre-incremented so that each such certificate gets a new
    // number. copyall carries the edited subjectAltName into the certificate.
    run("openssl req -inform DER -in " + stem + ".csr -CA ca.pem -CAkey ca.key -set_serial " +
        std::to_string(++_serial) + " -days 30 -copy_extensions copyall -addext basicConstraints=CA:FALSE -out " +
        stem + ".pem");
    return {_directory + "/" + stem + ".pem", _directory + "/" + stem + ".key"};
}

TestCa::Issued TestCa::issue(const std::string &stem, const Request &request)
{
    // Requests without a NUL go through openssl ca with an extension file, and those with a NUL go
    // through issueWithNul.
    if (!namesWithNul(request).empty()) return issueWithNul(stem, request);
    makeKey(stem);
    std::string extensions = "basicConstraints=CA:FALSE\n";
    if (!request.altNames.empty()) extensions += "subjectAltName=" + request.altNames + "\n";
    if (!request.keyUsage.empty()) extensions += "keyUsage=" + request.keyUsage + "\n";
    write(_directory + "/" + stem + ".ext", extensions);
    run("openssl req -new -key " + stem + ".key -out " + stem + ".csr -subj " + quoted("/CN=" + request.commonName));
    // Explicit dates replace the 30-day default, and only the dates that were given are passed on.
    std::string validity = request.startDate.empty() && request.endDate.empty() ? " -days 30" : "";
    if (!request.startDate.empty()) validity += " -startdate " + request.startDate;
    if (!request.endDate.empty()) validity += " -enddate " + request.endDate;
    // -batch suppresses openssl's prompts and -notext leaves the text dump out of the PEM. These
    // serials come from the CA's serial file, not from _serial.
    run("openssl ca -batch -notext -config ca.cnf -cert ca.pem -keyfile ca.key -in " + stem + ".csr -out " + stem +
        ".pem -extfile " + stem + ".ext" + validity);
    return {_directory + "/" + stem + ".pem", _directory + "/" + stem + ".key"};
}

std::string TestCa::spkiDigest(const std::string &certificate)
{
    // The public key is converted to DER SubjectPublicKeyInfo and hashed as raw SHA-256 bytes
    // rather than hex. Any length other than 32 means a step in the pipe failed.
    constexpr size_t sha256Size = 32;
    std::string digest = command("openssl x509 -in '" + certificate +
                                 "' -noout -pubkey | openssl pkey -pubin -outform DER | openssl dgst -sha256 -binary");
    if (digest.size() != sha256Size) throw std::runtime_error("no public key digest of " + certificate);
    return digest;
}

}
