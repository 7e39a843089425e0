#!/usr/bin/env python3
"""scripts/check-layers on small trees: what it lets through, what it names, and how."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'scripts', 'check-layers')
ORDER = 'Layers, ground first: low < mid < high\n'


def run(files, order=ORDER):
    """Writes the files (path under the root: text) and docs/DESIGN.md with the order, runs the check; (exit status,
    stdout lines)."""
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, 'docs'))
        with open(os.path.join(root, 'docs', 'DESIGN.md'), 'w', encoding='utf-8') as f:
            f.write('# Project design\n\n## Layers and folders\n\n' + order)
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, 'w', encoding='utf-8') as f:
                f.write(text)
        p = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True, timeout=60)
        return p.returncode, p.stdout.splitlines()


# Every folder of the order, each with one header that includes nothing.
BASE = {
    'src/low/Low.h': '#pragma once\n',
    'src/mid/Mid.h': '#pragma once\n',
    'src/high/High.h': '#pragma once\n',
    'src/browser-host/main.cpp': 'int main() { return 0; }\n',
}


class CheckLayersTest(unittest.TestCase):
    def test_includes_that_keep_to_the_order_pass(self):
        cases = {
            'own folder and every folder below': {
                'src/high/A.cpp': '#include "high/High.h"\n#include "mid/Mid.h"\n#include "low/Low.h"\n'},
            'a name beside the file': {'src/mid/sub/B.h': '#include "C.h"\n', 'src/mid/sub/C.h': ''},
            'system and library headers': {
                'src/low/D.cpp': '#include <QString>\n#include <qcoro/qcorotask.h>\n#include "gtest/gtest.h"\n'},
            'an include in a comment': {'src/low/E.cpp': '// #include "high/High.h"\n'},
            'the host on its own': {'src/browser-host/Host.h': '#include "main.cpp"\n#include <cstdio>\n'},
        }
        for name, files in cases.items():
            with self.subTest(name):
                self.assertEqual(run({**BASE, **files}), (0, []))

    def test_each_include_against_the_order_is_named_with_its_file_and_line(self):
        cases = {
            'a folder above': ('src/low/A.cpp', '#include <vector>\n\n#include "high/High.h"\n',
                               'src/low/A.cpp:3: #include "high/High.h": low includes high, which stands above it'),
            'the folder just above, in angle brackets': (
                'src/low/sub/B.h', '#include <mid/Mid.h>\n',
                'src/low/sub/B.h:1: #include <mid/Mid.h>: low includes mid, which stands above it'),
            'a relative path out of the folder': (
                'src/mid/C.cpp', '  #  include "../high/High.h"\n',
                'src/mid/C.cpp:1: #  include "../high/High.h": mid includes high, which stands above it'),
            'a header not written yet': (
                'src/mid/D.h', '#include "high/Later.h"\n',
                'src/mid/D.h:1: #include "high/Later.h": mid includes high, which stands above it'),
            'the host including the application': (
                'src/browser-host/E.cpp', '#include "low/Low.h"\n',
                'src/browser-host/E.cpp:1: #include "low/Low.h": src/browser-host/ and the rest of src/ include '
                'nothing of each other'),
            'the application including the host': (
                'src/high/F.cpp', '#include "browser-host/main.cpp"\n',
                'src/high/F.cpp:1: #include "browser-host/main.cpp": src/browser-host/ and the rest of src/ '
                'include nothing of each other'),
        }
        for name, (path, text, line) in cases.items():
            with self.subTest(name):
                self.assertEqual(run({**BASE, path: text}), (1, [line]))

    def test_every_offence_is_listed_not_only_the_first(self):
        status, lines = run({**BASE, 'src/low/A.h': '#include "mid/Mid.h"\n#include "high/High.h"\n',
                             'src/mid/B.h': '#include "high/High.h"\n'})
        self.assertEqual(status, 1)
        self.assertEqual(lines, [
            'src/low/A.h:1: #include "mid/Mid.h": low includes mid, which stands above it',
            'src/low/A.h:2: #include "high/High.h": low includes high, which stands above it',
            'src/mid/B.h:1: #include "high/High.h": mid includes high, which stands above it',
        ])

    def test_the_order_must_name_every_folder_and_only_folders(self):
        self.assertEqual(run({**BASE, 'src/extra/X.h': ''}),
                         (1, ['src/extra/: folder missing from the layer order in docs/DESIGN.md']))
        self.assertEqual(run(BASE, order='Layers, ground first: low < mid < high < gone\n'),
                         (1, ['docs/DESIGN.md: layer "gone" names no folder of src/']))

    def test_an_unreadable_order_stops_the_check(self):
        for order in ['no order here\n', 'Layers, ground first: low < low < high\n', 'Layers, ground first: low <\n']:
            with self.subTest(order):
                self.assertEqual(run(BASE, order=order)[0], 2)


if __name__ == '__main__':
    unittest.main()
