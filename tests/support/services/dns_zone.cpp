#include "support/services/dns_zone.h"

namespace Support {

namespace {
constexpr int nxdomain = 3;
}

DnsZone &DnsZone::add(const std::string &name, uint16_t type, const std::string &record)
{
    std::lock_guard<std::mutex> lock(_data->mutex);
    _data->records[{name, type}].push_back(record);
    return *this;
}

DnsZone &DnsZone::fail(const std::string &name, int rcode)
{
    std::lock_guard<std::mutex> lock(_data->mutex);
    _data->rcodes[name] = rcode;
    return *this;
}

DnsZone &DnsZone::silence(const std::string &name)
{
    std::lock_guard<std::mutex> lock(_data->mutex);
    _data->silent[name] = true;
    return *this;
}

DnsZone &DnsZone::authenticate(bool on)
{
    std::lock_guard<std::mutex> lock(_data->mutex);
    _data->authenticated = on;
    return *this;
}

DnsServer::Script DnsZone::script() const
{
    std::shared_ptr<Data> data = _data;
    return [data](const DnsServer::Query &query) -> std::vector<DnsServer::Reply> {
        std::lock_guard<std::mutex> lock(data->mutex);
        if (data->silent.count(query.name)) return {};
        std::string message;
        auto code = data->rcodes.find(query.name);
        auto found = data->records.find({query.name, query.type});
        if (code != data->rcodes.end()) message = DnsServer::answer(query, code->second);
        else if (found != data->records.end()) message = DnsServer::answer(query, 0, found->second);
        else {
            bool known = false;
            for (const auto &[key, records] : data->records) known = known || key.first == query.name;
            message = DnsServer::answer(query, known ? 0 : nxdomain);
        }
        if (data->authenticated) message = DnsServer::authenticated(message);
        return {{message}};
    };
}

}
