#include "support/test_ca.h"
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace Support {

namespace {

void write(const std::string &path, const std::string &content)
{
    std::ofstream file(path);
    file << content;
    if (!file) throw std::runtime_error("cannot write " + path);
}

std::string quoted(const std::string &text)
{
    return "'" + text + "'";
}

}

void TestCa::run(const std::string &command) const
{
    std::string line = "cd " + quoted(_directory) + " && " + command + " >>log.txt 2>&1";
    if (std::system(line.c_str()) != 0) throw std::runtime_error("test CA command failed: " + command);
}

TestCa::TestCa(const std::string &name)
{
    char pattern[] = "/tmp/zorvane-ca-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot make a directory for the test CA");
    _directory = pattern;
    std::filesystem::create_directory(_directory + "/issued");
    write(_directory + "/index.txt", "");
    write(_directory + "/ca.cnf",
          "[ca]\ndefault_ca = test\n"
          "[test]\ndir = " + _directory + "\ndatabase = $dir/index.txt\nnew_certs_dir = $dir/issued\n"
          "serial = $dir/serial\ndefault_md = sha256\npolicy = loose\nunique_subject = no\n"
          "email_in_dn = no\ncopy_extensions = none\n"
          "[loose]\ncommonName = supplied\n");
    write(_directory + "/serial", "1000\n");
    makeKey("ca");
    run("openssl req -x509 -new -key ca.key -out ca.pem -days 30 -subj " + quoted("/CN=" + name) +
        " -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign'");
}

TestCa::~TestCa()
{
    std::error_code ignored;
    std::filesystem::remove_all(_directory, ignored);
}

std::string TestCa::makeKey(const std::string &stem, int bits)
{
    run("openssl genrsa -traditional -out " + stem + ".key " + std::to_string(bits));
    return _directory + "/" + stem + ".key";
}

TestCa::Issued TestCa::issue(const std::string &stem, const Request &request)
{
    makeKey(stem);
    std::string extensions = "basicConstraints=CA:FALSE\n";
    if (!request.altNames.empty()) extensions += "subjectAltName=" + request.altNames + "\n";
    if (!request.keyUsage.empty()) extensions += "keyUsage=" + request.keyUsage + "\n";
    write(_directory + "/" + stem + ".ext", extensions);
    run("openssl req -new -key " + stem + ".key -out " + stem + ".csr -subj " + quoted("/CN=" + request.commonName));
    std::string validity = request.startDate.empty() && request.endDate.empty() ? " -days 30" : "";
    if (!request.startDate.empty()) validity += " -startdate " + request.startDate;
    if (!request.endDate.empty()) validity += " -enddate " + request.endDate;
    run("openssl ca -batch -notext -config ca.cnf -cert ca.pem -keyfile ca.key -in " + stem + ".csr -out " +
        stem + ".pem -extfile " + stem + ".ext" + validity);
    return {_directory + "/" + stem + ".pem", _directory + "/" + stem + ".key"};
}

}
