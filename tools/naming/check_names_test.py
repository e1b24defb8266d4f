#!/usr/bin/env python3
"""The naming check on a small tree of its own: what it flags and what it lets through."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_names.py")


def run_on(files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return done.returncode, done.stdout


class NamingCheck(unittest.TestCase):
    def test_flags_a_helper_with_polish_words_and_says_where(self):
        code, out = run_on({"src/ui/a.cpp": "int x;\nbool KodSerwisowyPasuje(int kod) { return kod; }\n"})
        self.assertEqual(code, 1)
        self.assertIn("src/ui/a.cpp:2: KodSerwisowyPasuje", out)
        self.assertIn("src/ui/a.cpp:2: kod", out)

    def test_lets_through_the_systems_names_english_words_comments_and_texts(self):
        code, out = run_on({
            "src/link/b.h": "#ifndef KLV05_LINK_B_H\n#define KLV05_LINK_B_H\n"
                            "struct TPaczka; bool Nadaj(TPaczka* FDaneOut); void SetTimeOut(int);\n"
                            "// Wyslij a comment\nconst char* t = \"Wysyłanie nastaw...\";\n"
                            "int startStatusData; int KLV05_Konfig_version;\n#endif\n",
            "tests/c.cpp": "int okno;\n",  # only src/ and apps/ are ours to check
        })
        self.assertEqual((code, out), (0, ""))


if __name__ == "__main__":
    unittest.main()
