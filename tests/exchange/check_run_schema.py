#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks docs/run.schema.json with an independent validator (python3-jsonschema): the published
example run validates, and each bad document of the table (the example changed at one pointer)
is refused by the schema too, unless the table says why a schema cannot see that fault.

    check_run_schema.py SCHEMA EXAMPLE BAD_TABLE
"""
import copy
import json
import pathlib
import sys

import jsonschema

schema_path = pathlib.Path(sys.argv[1]).resolve()
schema = json.loads(schema_path.read_text(encoding="utf-8"))
jsonschema.Draft202012Validator.check_schema(schema)
# The method inside a run is checked against the method schema beside it.
resolver = jsonschema.RefResolver(base_uri=schema_path.as_uri(), referrer=schema)
validator = jsonschema.Draft202012Validator(schema, resolver=resolver)
example = json.loads(pathlib.Path(sys.argv[2]).read_text(encoding="utf-8"))
table = json.loads(pathlib.Path(sys.argv[3]).read_text(encoding="utf-8"))
failures = []


def pointer_parts(pointer):
    return [p.replace("~1", "/").replace("~0", "~") for p in pointer.split("/")[1:]]


def changed(document, case):
    document = copy.deepcopy(document)
    parts = pointer_parts(case["pointer"])
    parent = document
    for part in parts[:-1]:
        parent = parent[int(part)] if isinstance(parent, list) else parent[part]
    last = int(parts[-1]) if isinstance(parent, list) else parts[-1]
    if "value" in case:
        parent[last] = case["value"]
    else:
        del parent[last]
    return document


for error in validator.iter_errors(example):
    failures.append(f"the schema refuses the example: {error.json_path}: {error.message}")
for case in table["cases"]:
    if "schema_cannot" in case:
        continue
    if validator.is_valid(changed(example, case)):
        failures.append(f"the schema accepts a bad document: {case['why']}")

for line in failures:
    print(line)
checked = 1 + len(table["cases"])
print(f"{checked - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
