#!/usr/bin/env python3
"""An independent reader of mail texts for the tests: Python's standard
library decodes header values, splits address lists and converts domains.

Usage: python_reader.py MODE HEX...
Each argument is a UTF-8 text written in hex; for each one a line is
printed with the fields of the answer in hex, separated by spaces ("-" for
an empty field):
  decode     the value with its RFC 2047 encoded words decoded
  addresses  name and address of every pair email.utils.getaddresses finds
             (names decoded like a value)
  idna       the domain's ASCII form by the idna codec
  date       the seconds since 1970 and the zone's offset in minutes of a
             date-time, by email.utils.parsedate_to_datetime
"""
import sys
from email.header import decode_header, make_header
from email.utils import getaddresses, parsedate_to_datetime


def decoded(text):
    return str(make_header(decode_header(text)))


def field(text):
    return text.encode("utf-8").hex() if text else "-"


def answer(mode, text):
    if mode == "decode":
        return [decoded(text)]
    if mode == "addresses":
        fields = []
        for name, address in getaddresses([text]):
            fields += [decoded(name), address]
        return fields
    if mode == "idna":
        return [text.encode("idna").decode("ascii")]
    if mode == "date":
        moment = parsedate_to_datetime(text)
        return [str(int(moment.timestamp())), str(int(moment.utcoffset().total_seconds() // 60))]
    raise SystemExit("unknown mode " + mode)


def main():
    mode = sys.argv[1]
    for argument in sys.argv[2:]:
        text = bytes.fromhex(argument).decode("utf-8")
        print(" ".join(field(f) for f in answer(mode, text)))


main()
