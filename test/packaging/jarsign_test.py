#!/usr/bin/env python3
"""Native libraries inside JARs, signed in place: which entries are taken (by content), what the
rewritten JAR keeps byte for byte, that zipfile and the JVM still read it, and the JARs that are
refused. A codesign stand-in records its arguments and appends bytes to each file it signs, so
that the entry written back is seen to be the signed one."""

import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

ARGS = None  # --scripts, --java, --javac, --jar
SIGN_ID = "Developer ID Application: Example Ltd (AB12CD34EF)"
SIGNED = b"\x00<signed by the stand-in>"

THIN = b"\xcf\xfa\xed\xfe\x0c\x00\x00\x01" + bytes(200) + b"arm64 code"
UNIVERSAL = b"\xca\xfe\xba\xbe\x00\x00\x00\x02" + bytes(300) + b"two slices"
TEXT = b"not a library, whatever its name\n"
S, D = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED

# Reads the named entries through the class loader (the central directory), then every entry
# of the JAR given first through ZipInputStream (local headers and data descriptors, each
# checked against its CRC and sizes).
MAIN = """package p;
public class Main {
  public static void main(String[] args) throws Exception {
    for (int i = 1; i < args.length; i++) {
      try (java.io.InputStream in = Main.class.getResourceAsStream("/" + args[i])) {
        System.out.println(args[i] + " " + in.readAllBytes().length);
      }
    }
    try (java.util.zip.ZipInputStream in =
             new java.util.zip.ZipInputStream(new java.io.FileInputStream(args[0]))) {
      for (java.util.zip.ZipEntry e; (e = in.getNextEntry()) != null; ) {
        System.out.println("streamed " + e.getName() + " " + in.readAllBytes().length);
      }
    }
  }
}
"""

CODESIGN = r'''
import json, os, sys
with open(os.environ["CODESIGN_LOG"], "a") as log:
    log.write(json.dumps(sys.argv[1:]) + "\n")
if os.environ.get("CODESIGN_FAIL"):
    sys.stderr.write("stand-in: no identity found\n")
    sys.exit(1)
with open(sys.argv[-1], "ab") as f:
    f.write(%r)
''' % SIGNED


def read(path):
    with open(path, "rb") as f:
        return f.read()


def spans(path):
    """Each entry's record (local header, data, data descriptor) as raw bytes, by name."""
    with zipfile.ZipFile(path) as z, open(path, "rb") as f:
        infos = sorted(z.infolist(), key=lambda i: i.header_offset)
        ends = [i.header_offset for i in infos[1:]] + [z.start_dir]
        out = {}
        for info, end in zip(infos, ends):
            f.seek(info.header_offset)
            out[info.filename] = f.read(end - info.header_offset)
        return out


def described(info):
    return (info.filename, info.date_time, info.compress_type, info.extra, info.comment,
            info.flag_bits, info.external_attr, info.create_system, info.create_version,
            info.extract_version)


class JarSignTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        sys.path.insert(0, ARGS.scripts)
        global jarsign, ToolError
        from tarnwick import jarsign
        from tarnwick.errors import ToolError
        cls.tmp = tempfile.mkdtemp(prefix="jarsign-test-")
        src = os.path.join(cls.tmp, "src/p")
        os.makedirs(src)
        with open(os.path.join(src, "Main.java"), "w") as f:
            f.write(MAIN)
        classes = os.path.join(cls.tmp, "classes")
        subprocess.run([ARGS.javac, "-d", classes, os.path.join(src, "Main.java")], check=True)
        with open(os.path.join(classes, "p/Main.class"), "rb") as f:
            cls.main_class = f.read()
        cls.classes = classes
        cls.codesign = os.path.join(cls.tmp, "codesign")
        with open(cls.codesign, "w") as f:
            f.write("#!" + sys.executable + "\n" + CODESIGN)
        os.chmod(cls.codesign, 0o755)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def setUp(self):
        self.app = tempfile.mkdtemp(dir=self.tmp)
        self.log = os.path.join(self.app, "..", os.path.basename(self.app) + ".log")
        os.environ["CODESIGN_LOG"] = self.log
        os.environ.pop("CODESIGN_FAIL", None)

    def write_jar(self, rel, entries, signature=False, comment=b""):
        """A JAR of ENTRIES (name, bytes, method) after a manifest and the main class, with an
        entry comment and an extra field of its own on some, as JAR makers write them."""
        path = os.path.join(self.app, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        rows = [("META-INF/MANIFEST.MF", b"Manifest-Version: 1.0\r\n\r\n", D),
                ("p/Main.class", self.main_class, D)] + entries
        if signature:
            rows += [("META-INF/NOTES.SF", b"Signature-Version: 1.0\r\n\r\n", D),
                     ("META-INF/NOTES.RSA", b"\x30\x82\x01\x00", S)]
        with zipfile.ZipFile(path, "w") as z:
            z.comment = comment
            for i, (name, data, method) in enumerate(rows):
                info = zipfile.ZipInfo(name, (2020, 5, 17, 10, 30, 2 * i))
                info.compress_type = method
                info.external_attr = 0o644 << 16
                if i % 2:
                    info.extra = struct.pack("<HH", 0xCAFE, 4) + b"tw!!"
                    info.comment = b"entry %d" % i
                z.writestr(info, data)
        return path

    def sign(self):
        return jarsign.sign_jars(self.app, jarsign.codesign_signer(SIGN_ID, self.codesign))

    def signed_files(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [json.loads(line) for line in f]

    def test_rewritten_jars(self):
        # (JAR, entries (name, bytes, method), names of the entries that are Mach-O)
        rows = [
            ("lib/plain.jar",
             [("p/Old.class", b"\xca\xfe\xba\xbe\x00\x00\x00\x3d" + bytes(40), S),
              ("native/libfake.dylib", TEXT, D), ("native/short", b"\xcf\xfa\xed", S)], []),
            ("lib/deep/one.jar", [("native/libone.dylib", THIN, D)], ["native/libone.dylib"]),
            ("several.jar",
             [("darwin/libthin.jnilib", THIN, S), ("notes.txt", TEXT, D),
              ("darwin/universal.dylib", UNIVERSAL, D),
              # Named without a library extension, as some drivers ship theirs.
              ("org/sqlite/native/Mac/aarch64/sqlitejdbc", THIN + b"2", D)],
             ["darwin/libthin.jnilib", "darwin/universal.dylib",
              "org/sqlite/native/Mac/aarch64/sqlitejdbc"]),
            ("signed-pure-java.jar", [("notes.txt", TEXT, D)], []),
        ]
        for rel, entries, _ in rows:
            self.write_jar(rel, entries, signature=rel.startswith("signed"),
                           comment=b"the archive's own comment")
        # A JAR made by the JDK's jar tool: data descriptors after deflated entries.
        tool_dir = os.path.join(self.tmp, "for-jar-tool")
        shutil.copytree(self.classes, tool_dir, dirs_exist_ok=True)
        os.makedirs(os.path.join(tool_dir, "natives"), exist_ok=True)
        with open(os.path.join(tool_dir, "natives/liblwjgl.dylib"), "wb") as f:
            f.write(UNIVERSAL)
        subprocess.run([ARGS.jar, "cf", os.path.join(self.app, "jar-tool.jar"), "-C", tool_dir,
                        "."], check=True)
        rows.append(("jar-tool.jar", [], ["natives/liblwjgl.dylib"]))
        # Named .jar, no zip at all (cut short, say): nothing in it to sign, nothing to refuse.
        with open(os.path.join(self.app, "lib/not-a-zip.jar"), "wb") as f:
            f.write(b"PK\x03\x04" + THIN)
        before = {"lib/not-a-zip.jar": (read(os.path.join(self.app, "lib/not-a-zip.jar")), {}, {})}
        for rel, _, _ in rows:
            path = os.path.join(self.app, rel)
            with zipfile.ZipFile(path) as z:
                before[rel] = (read(path), spans(path),
                               {i.filename: z.read(i) for i in z.infolist()})
                if rel == "jar-tool.jar":
                    self.assertTrue(z.getinfo("natives/liblwjgl.dylib").flag_bits & 0x8)

        self.assertEqual(self.sign(), (5, 3))
        calls = self.signed_files()
        self.assertEqual(len(calls), 5)
        for argv in calls:
            self.assertEqual(argv[:-1], ["--force", "--timestamp", "--options", "runtime",
                                         "--sign", SIGN_ID])
        self.assertEqual(sorted(os.path.basename(argv[-1]) for argv in calls),
                         sorted(os.path.basename(n) for _, _, native in rows for n in native))

        for rel, _, native in rows + [("lib/not-a-zip.jar", [], [])]:
            with self.subTest(rel):
                path = os.path.join(self.app, rel)
                raw, old_spans, contents = before[rel]
                with open(path, "rb") as f:
                    now = f.read()
                if not native:
                    self.assertEqual(now, raw)
                    continue
                with zipfile.ZipFile(path) as z:
                    self.assertIsNone(z.testzip())
                    with zipfile.ZipFile(zipfile.io.BytesIO(raw)) as old:
                        self.assertEqual([described(i) for i in z.infolist()],
                                         [described(i) for i in old.infolist()])
                        self.assertEqual(z.comment, old.comment)
                    new_spans = spans(path)
                    for info in z.infolist():
                        if info.filename in native:
                            self.assertEqual(z.read(info), contents[info.filename] + SIGNED)
                        else:
                            self.assertEqual(new_spans[info.filename], old_spans[info.filename],
                                             info.filename)
                # The JVM reads the central directory and inflates on its own.
                result = subprocess.run([ARGS.java, "-cp", path, "p.Main", path] + native,
                                        capture_output=True, text=True)
                self.assertEqual(result.returncode, 0, result.stderr)
                sizes = {n: len(data) + (len(SIGNED) if n in native else 0)
                         for n, data in contents.items()}
                self.assertEqual(result.stdout.splitlines(),
                                 ["%s %d" % (n, sizes[n]) for n in native]
                                 + ["streamed %s %d" % (n, sizes[n]) for n in z.namelist()])
        self.assertEqual(sorted(os.listdir(self.app)),
                         ["jar-tool.jar", "lib", "several.jar", "signed-pure-java.jar"])

    def test_prefix_before_the_zip(self):
        # A launch script on top, the offsets left as the zip's maker wrote them: the JVM loads
        # such a JAR, as java.util.zip allows for the prefix.
        script = b"#!/bin/sh\nexec java -jar \"$0\" \"$@\"\n"
        path = self.write_jar("launchable.jar", [("darwin/libx.dylib", THIN, D)])
        raw = read(path)
        with open(path, "wb") as f:
            f.write(script + raw)
        self.assertEqual(self.sign(), (1, 1))
        now = read(path)
        self.assertTrue(now.startswith(script))
        with zipfile.ZipFile(path) as z:
            self.assertIsNone(z.testzip())
            self.assertEqual(z.read("darwin/libx.dylib"), THIN + SIGNED)
        result = subprocess.run([ARGS.java, "-cp", path, "p.Main", path, "darwin/libx.dylib"],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.splitlines()[0],
                         "darwin/libx.dylib %d" % (len(THIN) + len(SIGNED)))

    def test_refused(self):
        good = self.write_jar("a-good.jar", [("libgood.dylib", THIN, D)])
        damaged = os.path.join(self.app, "z.jar")

        def signed_with_native():
            self.write_jar("z.jar", [("native/libsig.dylib", THIN, S)], signature=True)

        def zip64():
            self.write_jar("z.jar", [("libx.dylib", THIN, S)])
            with open(damaged, "r+b") as f:
                f.seek(-22 + 8, os.SEEK_END)
                f.write(b"\xff\xff\xff\xff")  # entry counts as a zip64 writer leaves them

        def misplaced_directory():
            self.write_jar("z.jar", [("libx.dylib", THIN, S)])
            with open(damaged, "r+b") as f:
                f.seek(-22 + 16, os.SEEK_END)
                offset = struct.unpack("<I", f.read(4))[0]
                f.seek(-22 + 16, os.SEEK_END)
                # Past where it can be: bytes before the zip (a lower offset) are a prefix.
                f.write(struct.pack("<I", offset + 1))

        def bad_crc():
            self.write_jar("z.jar", [("libx.dylib", THIN, S)])
            with open(damaged, "rb") as f:
                data = bytearray(f.read())
            data[data.index(b"arm64 code")] ^= 1
            with open(damaged, "wb") as f:
                f.write(data)

        def lying_size():
            self.write_jar("z.jar", [("libx.dylib", THIN + bytes(5000), D)])
            with open(damaged, "r+b") as f:
                # The last central header is libx.dylib's: its uncompressed size made 300 bytes.
                f.seek(f.read().rindex(b"PK\x01\x02") + 24)
                f.write(struct.pack("<I", 300))

        rows = [
            (signed_with_native, damaged + " carries a JAR signature that signing its native"
             " library native/libsig.dylib would break; sign the library before signing the JAR"),
            (zip64, damaged + ": zip64 archives are not supported; its native libraries cannot"
             " be signed"),
            (misplaced_directory, damaged + ": damaged: the central directory is not where its"
             " end record says"),
            (bad_crc, damaged + ": damaged: the entry libx.dylib does not match its size and CRC"),
            (lying_size, damaged + ": damaged: the entry libx.dylib does not match its size and"
             " CRC"),
        ]
        for make, line in rows:
            with self.subTest(line):
                make()
                files = {p: read(p) for p in (good, damaged)}
                with self.assertRaises(ToolError) as caught:
                    self.sign()
                self.assertEqual(str(caught.exception), line)
                # Refused as a whole: no JAR changed, no scratch folder left.
                self.assertEqual({p: read(p) for p in files}, files)
                self.assertEqual(sorted(os.listdir(self.app)), ["a-good.jar", "z.jar"])

        os.remove(damaged)
        os.environ["CODESIGN_FAIL"] = "1"
        with self.assertRaises(ToolError) as caught:
            self.sign()
        self.assertEqual(str(caught.exception), "codesign failed on %s!/libgood.dylib:"
                         " stand-in: no identity found" % good)
        self.assertEqual(sorted(os.listdir(self.app)), ["a-good.jar"])

    def test_every_damaged_byte(self):
        """Each byte of a small JAR changed in turn, and the JAR cut at every length: it is
        signed or refused with one line, never a crash, and a refused JAR stays as it was."""
        path = self.write_jar("x.jar", [("a/libx.dylib", THIN, S), ("b/liby", THIN * 3, D)])
        seed = read(path)

        def sign(lib):
            with open(lib, "ab") as f:
                f.write(SIGNED)

        damaged = [seed[:i] + bytes([seed[i] ^ 0xFF]) + seed[i + 1:] for i in range(len(seed))]
        damaged += [seed[:n] for n in range(0, len(seed), 3)]
        for data in damaged:
            with open(path, "wb") as f:
                f.write(data)
            try:
                jarsign.sign_jars(self.app, sign)
            except ToolError as e:
                self.assertNotIn("\n", str(e))
                self.assertEqual(read(path), data)
            self.assertEqual(os.listdir(self.app), ["x.jar"])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("--scripts", "--java", "--javac", "--jar"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
