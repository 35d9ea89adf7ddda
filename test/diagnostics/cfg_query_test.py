#!/usr/bin/env python3
"""check-bundle --cfg-query, through which the packaging tool reads and edits configuration files
with the launcher's own parser: what each question answers, and its errors."""

import os
import stat
import subprocess
import sys
import tempfile
import unittest

CHECKER = None


def query(*args):
    return subprocess.run([CHECKER, "--cfg-query"] + list(args), capture_output=True)


class CfgQueryTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.cfg = os.path.join(self.tmp.name, "Demo.cfg")

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, text):
        with open(self.cfg, "wb") as f:
            f.write(text)

    def test_answers(self):
        app = b"[Application]\napp.mainclass=x\n"
        # configuration | question | answer
        rows = [
            (app + b"[JavaOptions]\njava-options=-Xmx1g\njava-options=$APPDIR/a b\n",
             ["java-options"], b"-Xmx1g\0$APPDIR/a b\0"),
            (app + b"[JavaOptions]\njava-options=-Da=$APPDIR/a b\njava-options=-Db=$ROOTDIR\n",
             ["java-options", "/A/Demo.app"],
             b"-Da=/A/Demo.app/Contents/app/a b\0-Db=/A/Demo.app\0"),
            # A section the launcher ignores says nothing about what it will use.
            (app + b"[AppCDSJavaOptions]\njava-options=-XX:SharedArchiveFile=x.jsa\n",
             ["java-options"], b""),
            (app + b"[JavaOptions]\njava-options=-Xmx1g\n[JavaOptions]\njava-options=-Xss1m\n",
             ["java-options"], b"-Xss1m\0"),
            (b"[JavaOptions]\r\njava-options=-Xmx1g\r\n", ["java-options"], b"-Xmx1g\r\0"),
            (app, ["runtime", "/A/Demo.app"], b"/A/Demo.app/Contents/runtime\0"),
            (app + b"app.runtime=$ROOTDIR/Contents/jre\n", ["runtime", "/A/Demo.app"],
             b"/A/Demo.app/Contents/jre\0"),
            (app + b"app.runtime=$APPDIR/jre\napp.runtime=/opt/jre\n", ["runtime", "/A/B.app"],
             b"/opt/jre\0"),
        ]
        for text, question, answer in rows:
            with self.subTest(text=text, question=question):
                self.write(text)
                done = query(question[0], self.cfg, *question[1:])
                self.assertEqual((done.returncode, done.stdout, done.stderr), (0, answer, b""))

    def test_add_keeps_the_file_mode(self):
        self.write(b"[Application]\napp.mainclass=x\n")
        os.chmod(self.cfg, 0o640)
        done = query("add-java-option", self.cfg, "-Xmx1g")
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertEqual(stat.S_IMODE(os.stat(self.cfg).st_mode), 0o640)
        with open(self.cfg, "rb") as f:
            self.assertEqual(f.read(), b"[Application]\napp.mainclass=x\n\n[JavaOptions]\n"
                             b"java-options=-Xmx1g\n")
        self.assertEqual(os.listdir(self.tmp.name), ["Demo.cfg"])

    def test_errors(self):
        missing = os.path.join(self.tmp.name, "none.cfg")
        usage = ("check-bundle: usage: check-bundle --cfg-query java-options CFG [BUNDLE-ROOT] | "
                 "add-java-option CFG OPTION | runtime CFG BUNDLE-ROOT\n")
        rows = [
            (b"", ["add-java-option", "@", "a\nb"], 2,
             "check-bundle: a java-options value cannot hold a line feed, a carriage return or "
             "NUL\n"),
            (b"", ["java-options", missing], 1,
             'check-bundle: Error opening "%s" file: No such file or directory\n' % missing),
            (b"[Application\n", ["add-java-option", "@", "-Xmx1g"], 1,
             "check-bundle: Error parsing [@] file at 1: Missing ']' character\n"),
            (b"[Application]\napp.runtime=$ROOTDIR/jre\n", ["runtime", "@", "/$APPDIR"], 1,
             'check-bundle: Failed to expand macros in "$ROOTDIR/jre"\n'),
            (b"", ["where"], 2, usage),
            (b"", ["runtime", "@"], 2, usage),
        ]
        for text, args, code, line in rows:
            with self.subTest(args):
                self.write(text)
                args = [self.cfg if a == "@" else a for a in args]
                done = query(*args)
                self.assertEqual((done.returncode, done.stdout, done.stderr.decode()),
                                 (code, b"", line.replace("@", self.cfg)))


if __name__ == "__main__":
    CHECKER = sys.argv.pop(1)
    unittest.main()
