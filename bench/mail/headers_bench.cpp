// Parsing realistic header blocks (about forty fields each, folded lines,
// encoded words, address lists with groups) and reading every field and
// every address with its name: the mail library beside GMime, in pairs
// within one run, the two sides interleaved and their order alternated.
// Prints each pair's rates (blocks per CPU second), the median ratio ours /
// GMime, and the heap allocations per field of each side.
//
//   mail_headers_bench [pairs] [rounds]    (defaults 7 and 20)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "bench/support/allocation_count.h"
#include "bench/support/pairs.h"
#include "corpus.h"
#include "gmime_reader.h"
#include "mail/address/mailbox.h"
#include "mail/address/mailboxes.h"
#include "mail/address/targets.h"
#include "mail/header/header.h"

using namespace Zorvane;

namespace {

size_t readMailbox(const Mime::Mailbox &mailbox, size_t *count)
{
    ++*count;
    return mailbox.name().name().size() + mailbox.address().utf8().size();
}

// every field, and every address of the address fields with its name
size_t ourRead(const std::string &block, size_t *count)
{
    Mime::Header header(block.data(), block.size());
    size_t sum = 0;
    for (const Mime::Line &line : header.lines()) {
        const Mime::Key &key = line.key();
        const Mime::Value &value = line.value();
        sum += key.size() + value.size();
        if (key.matches({"from"})) {
            Mime::Mailboxes list(value.data(), value.size(), false);
            for (const auto &mailbox : list.mailboxes()) sum += readMailbox(*mailbox, count);
        } else if (key.matches({"sender"})) {
            Mime::Mailboxes list(value.data(), value.size(), false);
            for (const auto &mailbox : list.mailboxes()) sum += readMailbox(*mailbox, count);
        } else if (key.matches({"to", "cc", "bcc", "reply-to"})) {
            Mime::Targets list(value.data(), value.size(), false);
            for (const auto &target : list.targets()) {
                sum += target->name().name().size();
                for (const auto &mailbox : target->members()) sum += readMailbox(*mailbox, count);
            }
        }
    }
    return sum;
}

size_t ours(const std::string &block)
{
    size_t count = 0;
    return ourRead(block, &count);
}

double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

volatile size_t sink = 0;

ssize_t read_exactly(int fd, void *buffer, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t got = ::read(fd, static_cast<char *>(buffer) + done, size - done);
        if (got <= 0) return got;
        done += size_t(got);
    }
    return ssize_t(done);
}

// blocks per CPU second
template <typename Read> double rate(const std::vector<std::string> &corpus, size_t rounds, Read read)
{
    double start = cpuSeconds();
    size_t sum = 0;
    for (size_t round = 0; round < rounds; ++round)
        for (const auto &block : corpus) sum += read(block);
    sink = sink + sum;
    return static_cast<double>(corpus.size() * rounds) / (cpuSeconds() - start);
}

template <typename Read> size_t allocationsOf(const std::vector<std::string> &corpus, Read read)
{
    size_t before = allocations;
    size_t sum = 0;
    for (const auto &block : corpus) sum += read(block);
    sink = sink + sum;
    return allocations - before;
}

/**
 *  The rate of one contender measured in a process of its own, warmed up
 *  there first: neither side inherits the other's heap, caches or page
 *  faults. The child's figure comes back through a pipe.
 */
template <typename Read> double isolatedRate(const std::vector<std::string> &corpus, size_t rounds, Read read)
{
    int ends[2];
    if (pipe(ends) != 0) return rate(corpus, rounds, read);
    pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        rate(corpus, 1, read);
        double measured = rate(corpus, rounds, read);
        ssize_t written = write(ends[1], &measured, sizeof(measured));
        _exit(written == sizeof(measured) ? 0 : 1);
    }
    close(ends[1]);
    double measured = 0;
    if (child < 0 || read_exactly(ends[0], &measured, sizeof(measured)) != sizeof(measured)) measured = 0;
    close(ends[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    return measured;
}

}

int main(int argc, char **argv)
{
    size_t pairs = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 7;
    size_t rounds = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 20;
    if (pairs < 3) pairs = 3;
    gmime_start();
    const std::vector<std::string> corpus = make_corpus(200);
    size_t fields = 0, ourAddresses = 0, theirAddresses = 0;
    for (const auto &block : corpus) {
        fields += count_fields(block);
        ourRead(block, &ourAddresses);
        theirAddresses += gmime_addresses(block);
    }
    std::printf("corpus: %zu blocks, %.1f fields and %.1f addresses per block (GMime reads %.1f)\n", corpus.size(),
                double(fields) / corpus.size(), double(ourAddresses) / corpus.size(),
                double(theirAddresses) / corpus.size());

    std::vector<double> ratios;
    for (size_t pair = 0; pair < pairs; ++pair) {
        double our = 0, their = 0;
        const std::string load = Bench::loadAverage();
        if (pair % 2 == 0) {
            our = isolatedRate(corpus, rounds, ours);
            their = isolatedRate(corpus, rounds, gmime_read);
        } else {
            their = isolatedRate(corpus, rounds, gmime_read);
            our = isolatedRate(corpus, rounds, ours);
        }
        ratios.push_back(our / their);
        std::printf("pair %zu (%s first), load %s: ours %.0f blocks/s, GMime %.0f blocks/s, ratio %.2f\n", pair + 1,
                    pair % 2 == 0 ? "ours" : "GMime", load.c_str(), our, their, our / their);
    }
    auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("median ratio ours / GMime: %.2f (range %.2f-%.2f)\n", Bench::median(ratios), *low, *high);
#if ZORVANE_COUNT_ALLOCATIONS
    std::printf("heap allocations per field: ours %.2f, GMime %.2f\n",
                double(allocationsOf(corpus, ours)) / double(fields),
                double(allocationsOf(corpus, gmime_read)) / double(fields));
#else
    std::printf("heap allocations: not counted in a sanitizer build\n");
#endif
    return 0;
}
