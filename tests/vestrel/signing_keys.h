#pragma once
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "support/fixtures/files.h"
#include "support/fixtures/test_ca.h"

/**
 *  RSA keys made once per test program with the openssl command: a key in
 *  PKCS #1 PEM form, its public half, and files holding the key in other
 *  shapes, all in one directory removed at exit.
 */
struct SigningKeys
{
    Support::TestCa ca{"Vestrel Test Keys"};
    std::string pemFile = ca.makeKey("signer");
    std::string pem = Support::readFile(pemFile);
    std::string publicFile = ca.directory() + "/signer.pub";

    SigningKeys() { run("openssl rsa -in '" + pemFile + "' -pubout -out '" + publicFile + "'"); }

    static void run(const std::string &command)
    {
        if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
    }

    /** the base64 body of the PEM key without any line break */
    std::string body() const
    {
        std::string result;
        size_t start = pem.find('\n') + 1, end = pem.find("-----END");
        for (size_t i = start; i < end; ++i)
            if (pem[i] != '\n') result += pem[i];
        return result;
    }

    /** a file of the key directory with the content */
    std::string file(const std::string &name, const std::string &content) const
    {
        std::string path = ca.directory() + "/" + name;
        Support::writeFile(path, content);
        return path;
    }

    /** whether the public key verifies the base64 signature of the data */
    bool verifies(const std::string &data, const std::string &base64) const
    {
        std::string data_file = file("signed.txt", data);
        std::string encoded = file("signature.b64", base64 + "\n");
        std::string decoded = ca.directory() + "/signature.bin";
        run("openssl base64 -d -A -in '" + encoded + "' -out '" + decoded + "'");
        std::string command = "openssl dgst -sha256 -verify '" + publicFile + "' -signature '" + decoded + "' '" +
                              data_file + "' >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }
};

inline SigningKeys &signingKeys()
{
    static SigningKeys keys;
    return keys;
}
