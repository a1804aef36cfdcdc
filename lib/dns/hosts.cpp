/*
 * Reads a hosts file line by line into two multimaps, names to addresses compared without letter
 * case and addresses to names, both keyed by pointers into an owned list of name strings. Name
 * lookups walk equal_range, so they return matches in file order. notify answers an A, AAAA or PTR
 * question with a FakeResponse built from these maps and hands it to the handler as if a server
 * had sent it.
 */
#include "dns/hosts.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

#include <arpa/nameser.h>

#include "dns/fake_response.h"
#include "dns/handler.h"
#include "dns/message.h"
#include "dns/record.h"
#include "dns/resolv_conf.h"
#include "dns/reverse.h"

namespace DNS {

namespace {
constexpr const char *separators = "\t\r\n ";
}

Hosts::Hosts(const char *path)
{
    // load fails only when the file cannot be opened.
    if (!load(path)) throw std::runtime_error(std::string(path) + ": failed to open file");
}

bool Hosts::load(const char *path)
{
    std::ifstream file(path);
    if (!file) return false;
    std::string line;
    while (std::getline(file, line)) parse(line.data(), line.size());
    return true;
}

bool Hosts::parse(const char *line, size_t size)
{
    // "#" starts a comment anywhere on the line
    if (const void *hash = memchr(line, '#', size)) size = size_t(static_cast<const char *>(hash) - line);
    std::string text(line, linesize(line, size));
    std::vector<std::string> tokens;
    for (size_t start = text.find_first_not_of(separators); start != std::string::npos;) {
        size_t end = text.find_first_of(separators, start);
        tokens.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? end : text.find_first_not_of(separators, end);
    }
    // A blank or comment-only line succeeds and adds nothing.
    if (tokens.empty()) return true;
    Ip ip;
    try {
        ip = Ip(tokens[0].c_str());
    } catch (const std::runtime_error &) {
        return false;
    }
    for (size_t index = 1; index < tokens.size(); ++index) {
        // The name is stored in the list first; list nodes never move, so the pointer used as a
        // key stays valid.
        const char *name = _names.emplace_back(std::move(tokens[index])).c_str();
        _addresses.emplace(name, ip);
        // A repeated name or address is added again; both multimaps keep every copy.
        _hostnames.emplace(ip, name);
    }
    return true;
}

const Ip *Hosts::lookup(const char *name, unsigned version) const
{
    auto range = _addresses.equal_range(name);
    for (auto entry = range.first; entry != range.second; ++entry)
        if (version == 0 || entry->second.version() == version) return &entry->second;
    return nullptr;
}

const char *Hosts::lookup(const Ip &ip) const
{
    auto found = _hostnames.find(ip);
    return found == _hostnames.end() ? nullptr : found->second;
}

void Hosts::notify(const Request &request, Handler *handler, const Operation *operation) const
{
    // Only the first question of the request is answered.
    Question question(request, 0);
    FakeResponse response(request, question);
    if (question.type() == ns_t_ptr) {
        const char *name = nullptr;
        try {
            name = lookup(Reverse(question.name()).ip());
        } catch (const std::runtime_error &) {
            // no reverse name: no record
        }
        // Whether the record fit is not checked; a record that does not fit is simply left out.
        if (name) response.append(question.name(), name);
    } else if (question.type() == ns_t_a || question.type() == ns_t_aaaa) {
        unsigned version = question.type() == ns_t_a ? 4 : 6;
        auto range = _addresses.equal_range(question.name());
        // Each address of the asked version becomes its own answer record, in file order.
        for (auto entry = range.first; entry != range.second; ++entry)
            if (entry->second.version() == version) response.append(question.name(), entry->second);
    }
    // Any other question type, and any name with no match, gets a NOERROR answer with no records.
    handler->onReceived(operation, Response(response.data(), response.size()));
}

}
