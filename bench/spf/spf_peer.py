#!/usr/bin/python3
# The python3-spf side of bench/spf: runs the given number of checks of one
# client, sender and HELO name against one nameserver only, and prints the
# seconds they took, the CPU seconds (user + system) they used and the
# result of the last check, on one line.
import resource
import sys
import time
import warnings

import dns.resolver
import spf


def main():
    nameserver, ip, sender, helo, checks = sys.argv[1:6]
    resolver = dns.resolver.Resolver(configure=False)
    resolver.nameservers = [nameserver]
    dns.resolver.default_resolver = resolver
    warnings.simplefilter("ignore")
    result = None
    usage = resource.getrusage(resource.RUSAGE_SELF)
    start = time.perf_counter()
    for _ in range(int(checks)):
        result = spf.check2(i=ip, s=sender, h=helo)[0]
    seconds = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_SELF)
    cpu = after.ru_utime - usage.ru_utime + after.ru_stime - usage.ru_stime
    print("%.6f %.6f %s" % (seconds, cpu, result))


main()
