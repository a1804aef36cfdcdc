#!/usr/bin/python3
"""python3-dkim as an independent peer (no DNS, no network).

bodyhash FORM KEYFILE HEX...: signs a message of a From field and each body
(hex, "-" for empty) with c=FORM/FORM and the RSA key in KEYFILE, and prints
the bh= value of each signature, one a line."""
import re
import sys

import dkim


def bodyhash(form, keyfile, bodies):
    with open(keyfile, "rb") as file:
        key = file.read()
    for text in bodies:
        body = b"" if text == "-" else bytes.fromhex(text)
        message = b"From: a@example.com\r\n\r\n" + body
        signature = dkim.sign(message, b"sel", b"example.com", key, canonicalize=(form, form),
                              include_headers=[b"from"])
        print(re.search(rb"bh=([^;]*);", signature).group(1).replace(b"\r\n", b"").replace(b" ", b"").decode())


def main():
    if sys.argv[1] == "bodyhash":
        bodyhash(sys.argv[2].encode(), sys.argv[3], sys.argv[4:])


if __name__ == "__main__":
    main()
