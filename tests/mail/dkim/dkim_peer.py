#!/usr/bin/python3
"""python3-dkim as an independent peer (no DNS, no network).

bodyhash FORM KEYFILE HEX...: signs a message of a From field and each body
(hex, "-" for empty) with c=FORM/FORM and the RSA key in KEYFILE, and prints
the bh= value of each signature, one a line.

sign KEYFILE MESSAGEFILE [name=value...]: signs the message with the key
(selector "sel", domain "example.com" unless given) and writes the
DKIM-Signature field followed by the message. Names: selector, domain,
c (header/body), nocanon (1: no c= tag, signed simple/simple as its
absence means), i, l (1 for a body length), t and x (seconds from now, or
"@" and seconds since 1970),
a (algorithm), h (names joined by ":"; signed joined by " : " unless
tight=1, then by ":" alone), unfolded (1: the field is signed and written
on one line, as a signer that leaves folding to others makes it), spaced (tag names joined by ",":
their values are written with a space before the ";" that ends them).
An option "tag:NAME=VALUE" adds that tag as written, before h=.

verify RECORD MESSAGEFILE: verifies the topmost DKIM-Signature of the
message with the key record RECORD; prints "pass" or "fail"."""
import base64
import re
import sys
import time

import dkim
from dkim.canonicalization import CanonicalizationPolicy
from dkim.crypto import parse_pem_private_key


def bodyhash(form, keyfile, bodies):
    with open(keyfile, "rb") as file:
        key = file.read()
    for text in bodies:
        body = b"" if text == "-" else bytes.fromhex(text)
        message = b"From: a@example.com\r\n\r\n" + body
        signature = dkim.sign(message, b"sel", b"example.com", key, canonicalize=(form, form),
                              include_headers=[b"from"])
        print(re.search(rb"bh=([^;]*);", signature).group(1).replace(b"\r\n", b"").replace(b" ", b"").decode())


def moment(text):
    """seconds from now, or with "@" seconds since 1970 as written"""
    return int(text[1:]) if text.startswith("@") else int(time.time()) + int(text)


def sign(keyfile, messagefile, options):
    """the steps of python3-dkim's own signing, with x= added when asked for"""
    with open(keyfile, "rb") as file:
        key = parse_pem_private_key(file.read())
    with open(messagefile, "rb") as file:
        message = file.read()
    extra = [tuple(option[4:].encode().split(b"=", 1)) for option in options if option.startswith("tag:")]
    settings = dict(option.split("=", 1) for option in options if not option.startswith("tag:"))
    domain = settings.get("domain", "example.com").encode()
    signer = dkim.DKIM(message)
    signer.signature_algorithm = settings.get("a", "rsa-sha256").encode()
    bare = settings.get("nocanon") == "1"
    policy = CanonicalizationPolicy.from_c_value(b"simple/simple" if bare else settings.get("c", "relaxed/simple").encode())
    headers = tuple(name.lower().encode() for name in settings.get("h", "from:to:subject").split(":"))
    signer.include_headers = headers
    body = policy.canonicalize_body(signer.body)
    signer.hasher = dkim.HASH_ALGORITHMS[signer.signature_algorithm]
    hasher = signer.hasher()
    hasher.update(body)
    now = moment(settings.get("t", "0"))
    fields = [(b"v", b"1"), (b"a", signer.signature_algorithm)] + ([] if bare else [(b"c", policy.to_c_value())])
    fields += [(b"d", domain), (b"i", settings.get("i", "@" + domain.decode()).encode())]
    if settings.get("l") == "1":
        fields.append((b"l", str(len(body)).encode()))
    fields += [(b"q", b"dns/txt"), (b"s", settings.get("selector", "sel").encode()), (b"t", str(now).encode())]
    if "x" in settings:
        fields.append((b"x", str(moment(settings["x"])).encode()))
    fields += extra
    joint = b":" if settings.get("tight") == "1" else b" : "
    fields += [(b"h", joint.join(headers)), (b"bh", base64.b64encode(hasher.digest())), (b"b", b"0" * 60)]
    spaced = settings.get("spaced", "").encode().split(b",")
    fields = [(name, value + b" ") if name in spaced else (name, value) for name, value in fields]
    if settings.get("unfolded") == "1":
        dkim.fold = lambda value, namelen=0, linesep=b"\r\n": value
    field = b"DKIM-Signature: " + signer.gen_header(fields, headers, policy, b"DKIM-Signature", key)
    sys.stdout.buffer.write(field + message)


def verify(record, messagefile):
    with open(messagefile, "rb") as file:
        message = file.read()

    def dns(name, timeout=5):
        return record.encode()

    try:
        ok = dkim.verify(message, dnsfunc=dns)
    except dkim.DKIMException:
        ok = False
    print("pass" if ok else "fail")


def main():
    if sys.argv[1] == "verify":
        verify(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "bodyhash":
        bodyhash(sys.argv[2].encode(), sys.argv[3], sys.argv[4:])
    elif sys.argv[1] == "sign":
        sign(sys.argv[2], sys.argv[3], sys.argv[4:])


if __name__ == "__main__":
    main()
