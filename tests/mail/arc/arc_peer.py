#!/usr/bin/python3
"""python3-dkim as an independent ARC signer and verifier (no DNS: key
records are given on the command line).

ams RECORD HEX: verifies the topmost ARC-Message-Signature of the message (hex)
    with the key record RECORD; prints "pass" or "fail".
chain KEYFILE COUNT HEX: seals the message (hex) COUNT times with the RSA key in
    KEYFILE, domain example.org, selector "arc" (each hop adds the
    Authentication-Results that python3-dkim's signer reads) and prints the
    sealed message in hex.
dkim KEYFILE HEX: signs the message (hex) with DKIM, relaxed/relaxed, domain
    example.org, selector "arc", and prints the signed message in hex."""
import re
import sys

import dkim


def ams(record, message):
    def dns(name, timeout=5):
        return record.encode()

    verifier = dkim.ARC(message)
    for name, value in verifier.headers:
        if name.lower() == b"arc-message-signature":
            break
    else:
        print("fail")
        return
    sig = dkim.util.parse_tag_value(value)
    include = [x.lower() for x in re.split(rb"\s*:\s*", sig[b"h"])]
    try:
        ok = verifier.verify_sig(sig, include, (name, value), dns)
    except dkim.DKIMException:
        ok = False
    print("pass" if ok else "fail")


def chain(keyfile, count, message):
    with open(keyfile, "rb") as file:
        key = file.read()
    for hop in range(1, count + 1):
        results = b"Authentication-Results: hop%d.example.org; spf=pass smtp.mailfrom=example.org" % hop
        if hop > 1:
            results += b"; arc=pass"
        message = results + b"\r\n" + message
        lines = dkim.arc_sign(message, b"arc", b"example.org", key, b"hop%d.example.org" % hop,
                              timestamp=1700000000 + hop)
        message = b"".join(lines) + message
    print(message.hex())


def dkim_sign(keyfile, message):
    with open(keyfile, "rb") as file:
        key = file.read()
    signature = dkim.sign(message, b"arc", b"example.org", key, canonicalize=(b"relaxed", b"relaxed"),
                          include_headers=[b"from", b"to", b"subject"])
    print((signature + message).hex())


def main():
    if sys.argv[1] == "ams":
        ams(sys.argv[2], bytes.fromhex(sys.argv[3]))
    elif sys.argv[1] == "chain":
        chain(sys.argv[2], int(sys.argv[3]), bytes.fromhex(sys.argv[4]))
    elif sys.argv[1] == "dkim":
        dkim_sign(sys.argv[2], bytes.fromhex(sys.argv[3]))


if __name__ == "__main__":
    main()
