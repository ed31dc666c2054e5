#!/usr/bin/env python3
"""Tests of folder_uses.py on a small tree of folders written here."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import folder_uses  # noqa: E402


def write(root, rel, text):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


class FolderUsesTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        write(self.root, "lib/qorlib/base/README.md", "# base\nErrors. Portable; uses no other folder.\n")
        write(self.root, "lib/qorlib/base/qorErrors.h", "#pragma once\n")
        write(self.root, "lib/qorlib/text/README.md", "# text\nText helpers. Portable; may use base/.\n")
        write(self.root, "lib/qorlib/text/qorStrings.h", '#include "qorErrors.h"\n#include <string>\n')
        write(self.root, "lib/qorlib/text/qorStrings.cpp", '#include "qorStrings.h"\n#include "sqlite3.h"\n')
        write(self.root, "app/window/README.md",
              "# window\nThe window. Windows only; may use app/dialogs, app/resource.h and qorlib.\n")
        write(self.root, "app/resource.h", "#pragma once\n")
        write(self.root, "app/window/main.cpp", '#include "about.h"\n#include "resource.h"\n#include "qorStrings.h"\n')
        write(self.root, "app/dialogs/README.md",
              "# dialogs\nThe about box (passed what it shows). Windows only; may use qorlib.\n")
        write(self.root, "app/dialogs/about.h", "#pragma once\n")

    def tearDown(self):
        self.tmp.cleanup()

    def check(self):
        return folder_uses.check_tree(self.root)

    def test_a_tree_that_keeps_to_its_lines_passes(self):
        self.assertEqual(self.check(), [])
        self.assertEqual(folder_uses.main(["folder_uses.py", self.root]), 0)

    def test_a_use_the_line_does_not_name_is_reported_with_folder_and_header(self):
        write(self.root, "app/dialogs/about.cpp", '#include "about.h"\n#include "main.h"\n')
        write(self.root, "app/window/main.h", "#pragma once\n")
        write(self.root, "lib/qorlib/base/qorCrc.cpp", '#include "qorStrings.h"\n')
        self.assertEqual(self.check(), [
            'app/dialogs: about.cpp includes "main.h" from app/window, which app/dialogs/README.md does not say it may use',
            'lib/qorlib/base: qorCrc.cpp includes "qorStrings.h" from lib/qorlib/text, which lib/qorlib/base/README.md '
            'does not say it may use',
        ])
        self.assertEqual(folder_uses.main(["folder_uses.py", self.root]), 1)

    def test_a_named_file_allows_that_file_only(self):
        write(self.root, "app/Kelvaro.h", "#pragma once\n")
        write(self.root, "app/window/mainTwo.cpp", '#include "Kelvaro.h"\n')
        self.assertEqual(self.check(), [
            'app/window: mainTwo.cpp includes "Kelvaro.h" from app, which app/window/README.md does not say it may use'])

    def test_an_include_by_path_is_judged_by_the_folder_it_reaches(self):
        write(self.root, "app/dialogs/about.cpp", '#include "../window/main.h"\n')
        write(self.root, "app/window/main.h", "#pragma once\n")
        self.assertEqual(len(self.check()), 1)
        self.assertIn("from app/window", self.check()[0])

    def test_a_header_name_held_by_two_folders_is_reported(self):
        write(self.root, "app/dialogs/qorStrings.h", "#pragma once\n")
        self.assertEqual(self.check(), [
            'app/window: main.cpp includes "qorStrings.h", a name held by app/dialogs and lib/qorlib/text'])

    def test_a_line_that_names_no_folder_or_is_missing_is_reported(self):
        write(self.root, "app/dialogs/README.md", "# dialogs\nThe about box. Windows only; may use the screen.\n")
        write(self.root, "lib/qorlib/base/README.md", "# base\nErrors.\n")
        self.assertEqual(self.check(), [
            "app/dialogs/README.md: the use 'the screen' names no folder",
            "lib/qorlib/base/README.md: no 'may use ...' or 'uses ...' line",
        ])

    def test_qorlib_is_its_portable_folders_for_a_portable_folder(self):
        write(self.root, "lib/qorlib/win/system/README.md", "# win/system\nSystem services. May use the portable folders.\n")
        write(self.root, "lib/qorlib/win/system/qorHandle.h", '#include "qorStrings.h"\n')
        write(self.root, "app/capture/README.md", "# capture\nThe capture file. Portable; may use lib/qorlib/.\n")
        write(self.root, "app/capture/qorCapture.cpp", '#include "qorStrings.h"\n#include "qorHandle.h"\n')
        write(self.root, "app/window/mainHandles.cpp", '#include "qorHandle.h"\n')
        self.assertEqual(self.check(), [
            'app/capture: qorCapture.cpp includes "qorHandle.h" from lib/qorlib/win/system, which '
            'app/capture/README.md does not say it may use'])

    def test_a_folder_of_folders_is_not_judged(self):
        write(self.root, "lib/qorlib/README.md", "# qorlib\nOne folder per concern.\n\n| Folder | May use |\n")
        self.assertEqual(self.check(), [])


if __name__ == "__main__":
    unittest.main()
