#!/usr/bin/env python3
"""The .ts check finds each kind of fault in a small file, and passes a sound one.
Usage: test_check_ts.py PATH/TO/check_ts.py"""
import importlib.util
import sys
import tempfile
import unittest

HEAD = '<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE TS>\n<TS version="2.1" language="de_DE">\n'


def ts(*messages):
    body = "".join(f"<message><source>{s}</source>{t}</message>\n" for s, t in messages)
    return HEAD + f"<context><name>Ctx</name>\n{body}</context>\n</TS>\n"


def done(text):
    return f"<translation>{text}</translation>"


class CheckTs(unittest.TestCase):
    def problems(self, content):
        with tempfile.NamedTemporaryFile("w", suffix=".ts", encoding="utf-8") as f:
            f.write(content)
            f.flush()
            return check.problems(f.name)

    def test_sound_translations_pass(self):
        self.assertEqual(self.problems(ts(
            ("&amp;File", done("&amp;Datei")),
            ("Found %d Sorvel(s), %d second(s) left.", done("%d Sorvel gefunden, noch %d Sekunde(n).")),
            ("Save &amp;&amp; quit", done("Speichern &amp;&amp; beenden")),
            ("%1 of %2", done("%2: %1")))), [])

    def test_each_fault_is_named(self):
        cases = [
            ("unfinished", ("Cancel", '<translation type="unfinished"></translation>'), "no finished"),
            ("left out", ("Cancel", ""), "no finished"),
            ("empty", ("Cancel", done(" ")), "empty"),
            ("placeholder lost", ("Row %1", done("Zeile")), "placeholders"),
            ("placeholder renumbered", ("%1 of %2", done("%1 von %3")), "placeholders"),
            ("printf placeholder lost", ("Found %d", done("Gefunden")), "placeholders"),
            ("accelerator lost", ("&amp;Search", done("Suchen")), "accelerators"),
            ("accelerator doubled", ("&amp;Search", done("&amp;Su&amp;chen")), "accelerators"),
            ("accelerator added", ("Search", done("&amp;Suchen")), "accelerators"),
        ]
        for name, message, what in cases:
            with self.subTest(name):
                found = self.problems(ts(("OK", done("OK")), message))
                self.assertEqual(len(found), 1, found)
                self.assertIn(what, found[0])


if __name__ == "__main__":
    spec = importlib.util.spec_from_file_location("check_ts", sys.argv.pop(1))
    check = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(check)
    unittest.main()
