#!/usr/bin/python3
"""python3-authres as an independent reader of Authentication-Results values.

Each argument is a field value in hex. For each value it prints one line per
result: the method, the result, the reason and then every property as
type.name=value, each field in hex ("-" when empty); then a line "end". A
value it refuses gives the line "refused" instead."""
import re
import sys

import authres


def hexed(text):
    return text.encode("utf-8").hex() if text else "-"


for argument in sys.argv[1:]:
    value = re.sub(r"\r\n(?=[ \t])", "", bytes.fromhex(argument).decode("utf-8"))
    try:
        header = authres.parse_value(value)
    except Exception:  # noqa: BLE001 - any refusal is an answer
        print("refused")
        continue
    for result in header.results:
        fields = [result.method, result.result, result.reason or ""]
        fields += ["%s.%s=%s" % (p.type, p.name, p.value) for p in result.properties]
        print(" ".join(hexed(field) for field in fields))
    print("end")
