#!/usr/bin/python3
"""python3-dkim as an independent ARC signer and verifier (no DNS: key
records are given on the command line).

ams RECORD HEX: verifies the topmost ARC-Message-Signature of the message (hex)
    with the key record RECORD; prints "pass" or "fail".
chain KEYFILE COUNT HEX: seals the message (hex) COUNT times with the RSA key in
    KEYFILE, domain example.org, selector "arc" (each hop adds the
    Authentication-Results that python3-dkim's signer reads) and prints the
    sealed message in hex.
dkim KEYFILE [SELECTOR] HEX: signs the message (hex) with DKIM, relaxed/relaxed,
    domain example.org, selector "arc" unless given, and prints the signed
    message in hex.
tagged KEYFILE CHANGE... HEX: seals the message (hex) once more, as chain does, with
    each CHANGE made to the tag list as it is signed, and prints the sealed
    message in hex. A CHANGE is "ams:NAME=VALUE" or "as:NAME=VALUE" (a tag
    added before b= of the ARC-Message-Signature or of the ARC-Seal, written
    as given), or "ams-h:NAME" (a field name
    added to the message signature's h= list)."""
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


class TaggedArc(dkim.ARC):
    """python3-dkim's ARC signer with tags added to the lists it signs"""

    def __init__(self, message, changes):
        super().__init__(message)
        self.added = {b"ARC-Message-Signature": [], b"ARC-Seal": []}
        self.names = []
        for change in changes:
            kind, text = change.encode().split(b":", 1)
            if kind == b"ams-h":
                self.names.append(text)
            else:
                header = b"ARC-Message-Signature" if kind == b"ams" else b"ARC-Seal"
                self.added[header].append(tuple(text.split(b"=", 1)))

    def gen_header(self, fields, include_headers, canon_policy, header_name, pk, standardize=False):
        fields = fields[:-1] + self.added[header_name] + fields[-1:]
        if header_name == b"ARC-Message-Signature" and self.names:
            include_headers = tuple(include_headers) + tuple(self.names)
            fields = [(b"h", b" : ".join(include_headers)) if field[0] == b"h" else field for field in fields]
        return super().gen_header(fields, include_headers, canon_policy, header_name, pk, standardize)


def tagged(keyfile, message, changes):
    with open(keyfile, "rb") as file:
        key = file.read()
    hop = message.lower().count(b"\narc-seal:") + message.lower().startswith(b"arc-seal:") + 1
    results = b"Authentication-Results: hop%d.example.org; spf=pass smtp.mailfrom=example.org" % hop
    if hop > 1:
        results += b"; arc=pass"
    message = results + b"\r\n" + message
    lines = TaggedArc(message, changes).sign(b"arc", b"example.org", key, b"hop%d.example.org" % hop,
                                             timestamp=1700000000 + hop)
    print((b"".join(lines) + message).hex())


def dkim_sign(keyfile, message, selector=b"arc"):
    with open(keyfile, "rb") as file:
        key = file.read()
    signature = dkim.sign(message, selector, b"example.org", key, canonicalize=(b"relaxed", b"relaxed"),
                          include_headers=[b"from", b"to", b"subject"])
    print((signature + message).hex())


def main():
    if sys.argv[1] == "ams":
        ams(sys.argv[2], bytes.fromhex(sys.argv[3]))
    elif sys.argv[1] == "chain":
        chain(sys.argv[2], int(sys.argv[3]), bytes.fromhex(sys.argv[4]))
    elif sys.argv[1] == "tagged":
        tagged(sys.argv[2], bytes.fromhex(sys.argv[-1]), sys.argv[3:-1])
    elif sys.argv[1] == "dkim":
        dkim_sign(sys.argv[2], bytes.fromhex(sys.argv[-1]), *[name.encode() for name in sys.argv[3:-1]])


if __name__ == "__main__":
    main()
