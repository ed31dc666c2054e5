#!/usr/bin/env python3
"""Validates findings JSON files against the findings schema with Debian's
python3-jsonschema (the native tests write the JSON of hand-made scans and
call this; scripts/check-machine-output does the same for the Wine tests'
scans).

usage: validate_findings.py SCHEMA FILE...
Exits with 1 and one line per problem when a file does not validate."""
import json
import sys

import jsonschema

schema_path, files = sys.argv[1], sys.argv[2:]
with open(schema_path, encoding="utf-8") as f:
    schema = json.load(f)
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
problems = 0
for path in files:
    with open(path, "rb") as f:
        doc = json.loads(f.read().decode("utf-8", errors="strict"))
    for error in sorted(validator.iter_errors(doc), key=lambda e: list(e.absolute_path)):
        problems += 1
        print("%s: %s at %s" % (path, error.message, "/".join(map(str, error.absolute_path))))
sys.exit(1 if problems else 0)
