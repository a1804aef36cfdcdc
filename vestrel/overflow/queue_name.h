#pragma once
#include <string>
#include <string_view>

/**
 *  How this service names its overflow queues and their claims, apart from
 *  the queue itself: the record and the adoption read names that anyone
 *  may write, and judge them by these rules without making a queue.
 *
 *  A queue is named "<host> [xxxxxxxx]" (the host in its Unicode form and
 *  eight hexadecimal digits of a new unique key) and carries the argument
 *  "vestrel-hostname" with the host's ASCII form; its claim is an exclusive
 *  queue named after it. Pure functions; any thread.
 */
class QueueName
{
public:
    /** the argument that names the host, so that a later run can adopt a queue left behind */
    static constexpr const char *hostArgument = "vestrel-hostname";

    /** a new queue's name for the host (its Unicode form), from a new unique key */
    static std::string make(std::string_view unicodeHost);

    /**
     *  The name of the claim of a queue: an exclusive queue of the
     *  connection that consumes it, which the broker lets one connection
     *  hold at a time and deletes when that connection ends. The queue's
     *  name and " claim", or, for a name too long for that, a digest of it.
     */
    static std::string claim(const std::string &name);
    /** whether the name may be a claim's (of any queue): what claim makes */
    static bool isClaim(std::string_view name);
    /**
     *  The name of the queue whose consumers are the running instances of
     *  a main queue (see Presence): its name and " instances", or, for a
     *  name too long for that, a digest of it.
     */
    static std::string presence(const std::string &mainQueue);
    /**
     *  Whether the name has the form this service gives its queues: some
     *  host, " [", eight hexadecimal digits and "]", within the broker's
     *  bound; and, with a host (its Unicode form, as the name carries it),
     *  whether it is that host's. A queue of any other name is another
     *  program's, whatever a record says of it.
     */
    static bool ownForm(std::string_view name);
    static bool ownName(std::string_view name, std::string_view unicodeHost);
};
