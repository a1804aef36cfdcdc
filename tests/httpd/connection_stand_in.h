#pragma once
#include <memory>
#include <string>
#include <vector>

namespace Zorvane::Httpd {
class Connection;
}

// The collectors and the handler's defaults answer through a real server
// connection on loopback (ConnectionSlot); what each answers is read back
// by its client and recorded here.
namespace HttpdTest {

struct Answer
{
    int major;
    int minor;
    int code;
    std::string message;

    bool operator==(const Answer &) const = default;
};

// the answers given so far by the connections of the live slots, oldest first
std::vector<Answer> &answers();

/**
 *  Stands for the connection that a collector or a handler default answers
 *  through: `&slot` gives an accepted, idle connection of a real server on
 *  loopback. A connection that answered and closed is followed by a fresh
 *  one on the next `&slot`. Everything is gone when the slot is.
 */
class ConnectionSlot
{
private:
    struct Rig;
    std::unique_ptr<Rig> _rig;

public:
    ConnectionSlot();
    ConnectionSlot(const ConnectionSlot &) = delete;
    ConnectionSlot &operator=(const ConnectionSlot &) = delete;
    ~ConnectionSlot();

    Zorvane::Httpd::Connection *operator&();

    /** reads what the clients received and records the complete answers */
    void collect(std::vector<Answer> &answers);
};

}
