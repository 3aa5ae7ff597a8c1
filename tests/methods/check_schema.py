#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks docs/method.schema.json with an independent validator (python3-jsonschema): every
example method in docs/methods validates, the table's base method validates, and each bad method
of the table that the reader refuses is refused by the schema too, unless the table says why a
schema cannot see that fault.

    check_schema.py SCHEMA BAD_TABLE EXAMPLES_DIR
"""
import json
import pathlib
import sys

import jsonschema

schema = json.loads(pathlib.Path(sys.argv[1]).read_text(encoding="utf-8"))
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
table = json.loads(pathlib.Path(sys.argv[2]).read_text(encoding="utf-8"))
failures = []

examples = sorted(pathlib.Path(sys.argv[3]).glob("*.json"))
if not examples:
    failures.append("no example methods in " + sys.argv[3])
for path in examples:
    for error in validator.iter_errors(json.loads(path.read_text(encoding="utf-8"))):
        failures.append(f"{path.name}: the schema refuses a good method: {error.message}")
for error in validator.iter_errors(table["base"]):
    failures.append(f"the table's base method: {error.message}")
for case in table["cases"]:
    if "schema_cannot" in case:
        continue
    if validator.is_valid(case["method"]):
        failures.append(f"the schema accepts a bad method: {case['why']}")

for line in failures:
    print(line)
checked = len(examples) + 1 + len(table["cases"])
print(f"{checked - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
