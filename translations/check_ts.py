#!/usr/bin/env python3
"""Checks that a .ts file is complete and sound: every text has a finished
translation, a translation keeps its source's placeholders (%1, %2, %d, ...)
and, where the source has a keyboard accelerator (&X), has exactly one.

Usage: check_ts.py FILE.ts [LUPDATE ARGS...]
With lupdate arguments, the file is first brought in step with the sources
on a copy (the tree is not touched), so that a window text that is new and has
no translation yet fails the check."""
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

PLACEHOLDER = re.compile(r"%(?:\d+|[dsu]|L\d+)")


def accelerators(text):
    """The accelerator letters of a text: '&' before a character, '&&' being a plain '&'."""
    return [m.group(1) for m in re.finditer(r"&(.)", text.replace("&&", "")) if m.group(1) != " "]


def problems(path):
    found = []
    root = ET.parse(path).getroot()
    for context in root.iter("context"):
        name = context.findtext("name")
        for message in context.iter("message"):
            source = message.findtext("source") or ""
            tr = message.find("translation")
            where = f"{name}: {source!r}"
            if tr is None or tr.get("type") in ("unfinished", "vanished", "obsolete"):
                found.append(f"{where}: no finished translation")
                continue
            text = tr.text or ""
            if not text.strip():
                found.append(f"{where}: empty translation")
                continue
            if sorted(PLACEHOLDER.findall(source)) != sorted(PLACEHOLDER.findall(text)):
                found.append(f"{where}: placeholders differ in {text!r}")
            if source.replace("&&", "").count("&") != text.replace("&&", "").count("&") or \
                    len(accelerators(source)) != len(accelerators(text)):
                found.append(f"{where}: accelerators differ in {text!r}")
    return found


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    path = argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        if len(argv) > 2:
            copy = f"{tmp}/{path.rsplit('/', 1)[-1]}"
            shutil.copyfile(path, copy)
            subprocess.run(argv[2:] + ["-ts", copy], check=True)
            path = copy
        found = problems(path)
    for line in found:
        print(line)
    if found:
        print(f"{argv[1]}: {len(found)} text(s) to finish; translate them in the .ts file "
              "(cmake --build build --target sorvel_translations_update brings new texts in)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
