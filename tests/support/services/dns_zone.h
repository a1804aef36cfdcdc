#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/services/dns_server.h"

namespace Support {

/**
 *  Zone data for the scripted DNS server: the records of each name and
 *  type, names that answer with a response code or never answer, and a
 *  switch for the AD bit. A name with records of another type answers
 *  NOERROR without records; an unknown name NXDOMAIN. Names are compared
 *  as given (lower case). The script shares the data, so a test may change
 *  it while the server runs.
 */
class DnsZone
{
private:
    struct Data
    {
        std::mutex mutex;
        std::map<std::pair<std::string, uint16_t>, std::vector<std::string>> records;
        std::map<std::string, int> rcodes;
        std::map<std::string, bool> silent;
        bool authenticated = false;
    };
    std::shared_ptr<Data> _data = std::make_shared<Data>();

public:
    /** adds a record made with DnsServer's record helpers, for its owner and type */
    DnsZone &add(const std::string &name, uint16_t type, const std::string &record);
    /** every query for the name answers with the response code */
    DnsZone &fail(const std::string &name, int rcode);
    /** every query for the name goes unanswered */
    DnsZone &silence(const std::string &name);
    /** the AD bit in every answer */
    DnsZone &authenticate(bool on);

    DnsServer::Script script() const;
};

}
