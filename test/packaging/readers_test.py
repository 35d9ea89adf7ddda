#!/usr/bin/env python3
"""The packaging tool's readers of untrusted bytes under seeded random damage: real inputs (a zip
that Apple's ditto made around a signed app, JARs of the JDK's jar tool and of zipfile, PNG icons,
property lists of both kinds for --plist-extra and the built-in signer's entitlements) with bytes
changed, fields set to their limits, cut short or grown, and each reader run on hundreds of them.
Every input ends in the reader's sound result or one ToolError line, never another exception,
within seconds and a bounded address space; a JAR that is refused stays as it was, one that is
signed reads back with the signed library in it."""

import argparse
import io
import os
import plistlib
import random
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile
import zlib

ARGS = None  # --scripts, --fixtures, --jar
SIGNED = b"<signed by the stand-in>"
# A thin arm64 Mach-O header: where the fixture's real executable is not there.
THIN = b"\xcf\xfa\xed\xfe\x0c\x00\x00\x01" + bytes(200) + b"arm64 code"
# Each input's bound: far above what a sound reader takes for these small files.
SECONDS = 10
ADDRESS_SPACE = 2 << 30


class Hang(Exception):
    pass


def _alarm(number, frame):
    raise Hang("no answer within %d s" % SECONDS)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def png(width, height):
    def chunk(kind, data):
        crc = struct.pack(">I", zlib.crc32(kind + data))
        return struct.pack(">I", len(data)) + kind + data + crc
    row = b"\x00" + bytes(range(256)) * (width // 256)
    rows = zlib.compress(row * height)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
            + chunk(b"tEXt", b"Comment\0made for the test") + chunk(b"IDAT", rows[:len(rows) // 2])
            + chunk(b"IDAT", rows[len(rows) // 2:]) + chunk(b"IEND", b""))


def damage(rand, data, places=()):
    """DATA with a few of its bytes changed (most in PLACES, the offsets where its headers
    start), a field set to a limit, or cut short, or a piece repeated."""
    data = bytearray(data)
    for _ in range(rand.randint(1, 6)):
        if places and rand.random() < 0.7:
            at = rand.choice(places) + rand.randrange(48)
        else:
            at = rand.randrange(len(data))
        if at >= len(data):
            continue
        kind = rand.random()
        if kind < 0.6:
            data[at] = rand.randrange(256)
        else:
            # 0, the largest 16- or 32-bit value, or a small one: where sizes and counts lie.
            width = rand.choice((2, 4))
            value = rand.choice((0, 1, (1 << 8 * width) - 1, (1 << 8 * width - 1), 100))
            data[at:at + width] = value.to_bytes(width, rand.choice(("little", "big")))
    roll = rand.random()
    if roll < 0.15:
        del data[rand.randrange(len(data)):]
    elif roll < 0.25:
        at = rand.randrange(len(data))
        data[at:at] = data[at:at + rand.randrange(1, 200)]
    return bytes(data)


def png_crcs(data):
    """DATA with the CRC of each chunk that its length still bounds made right again, so that
    the damage reaches past the CRC check to what the reader makes of the chunks."""
    data, at = bytearray(data), 8
    while at + 12 <= len(data):
        length = struct.unpack_from(">I", data, at)[0]
        if at + 12 + length > len(data):
            break
        struct.pack_into(">I", data, at + 8 + length, zlib.crc32(data[at + 4:at + 8 + length]))
        at += 12 + length
    return bytes(data)


def headers(data):
    """Where the records of a zip, the chunks of a PNG or the objects of a plist start."""
    found = re.finditer(rb"PK[\x01-\x08][\x02-\x08]|IHDR|IDAT|IEND|tEXt", data)
    # A binary plist's trailer: its offset table's place, the object count, the top object.
    return [m.start() for m in found] + ([len(data) - 32] if data.startswith(b"bplist") else [])


class ReadersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        sys.path.insert(0, ARGS.scripts)
        global jarsign, icns, infoplist, machosign, config, classpath, ToolError, one_line
        from tarnwick import classpath, config, icns, infoplist, jarsign, machosign
        from tarnwick.errors import ToolError, one_line
        cls.tmp = tempfile.mkdtemp(prefix="readers-test-")
        signal.signal(signal.SIGALRM, _alarm)
        cls.fixture = os.path.join(ARGS.fixtures, "sealed-app", "DevSignedApp.zip")
        cls.jars = cls.make_jars()
        # Once the jar tool has run, below what the machine has: a reader that takes memory
        # without bound fails here with MemoryError, not the machine.
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        if hard == resource.RLIM_INFINITY or hard > ADDRESS_SPACE:
            resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE, hard))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    @classmethod
    def make_jars(cls):
        """The JARs to damage: ditto's zip (data descriptors, extra fields, a real signed
        Mach-O, deflated), the jar tool's, zipfile's (stored and deflated, with a launch script
        before it, written as a stream with descriptors)."""
        seeds, macho = [], THIN
        if os.path.isfile(cls.fixture):
            seeds.append(read(cls.fixture))
            with zipfile.ZipFile(cls.fixture) as z:
                macho = z.read("DevSignedApp.app/Contents/MacOS/SignedApp")
        made = io.BytesIO()
        with zipfile.ZipFile(made, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("META-INF/MANIFEST.MF",
                       "Manifest-Version: 1.0\r\nMain-Class: p.Main\r\n\r\n")
            z.writestr("darwin/libstored.dylib", macho[:4096], zipfile.ZIP_STORED)
            z.writestr("p/Main.class", b"\xca\xfe\xba\xbe\x00\x00\x00\x3d" + bytes(100))
            z.writestr("darwin/libdeflated", macho)
        seeds.append(made.getvalue())
        seeds.append(b"#!/bin/sh\nexec java -jar \"$0\" \"$@\"\n" + made.getvalue())

        class Stream(io.RawIOBase):  # not seekable: zipfile writes data descriptors
            def __init__(self):
                self.data = bytearray()

            def writable(self):
                return True

            def write(self, b):
                self.data += b
                return len(b)

        stream = Stream()
        with zipfile.ZipFile(stream, "w", zipfile.ZIP_DEFLATED) as z:
            with z.open("lib/libstream.jnilib", "w") as f:
                f.write(macho[:20000])
            with z.open("readme.txt", "w") as f:
                f.write(b"text " * 100)
        seeds.append(bytes(stream.data))
        if ARGS.jar:
            folder = os.path.join(cls.tmp, "jar-tool")
            os.makedirs(os.path.join(folder, "native"))
            with open(os.path.join(folder, "native", "libtool.dylib"), "wb") as f:
                f.write(macho[:8192])
            with open(os.path.join(folder, "notes.txt"), "w") as f:
                f.write("notes\n" * 50)
            out = os.path.join(cls.tmp, "tool.jar")
            subprocess.run([ARGS.jar, "--create", "--file", out, "-C", folder, "."], check=True)
            seeds.append(read(out))
        return seeds

    def run_damaged(self, label, seeds, reader, rounds, seed, mend=None):
        """READER(data, round) on ROUNDS damaged copies of SEEDS: it returns, or raises one
        ToolError line; the round and the bytes are named when it does anything else."""
        rand = random.Random(seed)
        results, faults = {"read": 0, "refused": 0}, []
        for round_ in range(rounds):
            source = rand.choice(seeds)
            data = damage(rand, source, headers(source))
            if mend and rand.random() < 0.5:
                data = mend(data)
            signal.alarm(SECONDS)
            try:
                reader(data, round_)
                results["read"] += 1
            except ToolError as e:
                # Not a byte of the input that would break the line or move the cursor.
                self.assertEqual(str(e), one_line(str(e)), "%s, round %d" % (label, round_))
                results["refused"] += 1
            except Exception as e:
                kept = os.path.join(self.tmp, "..", "readers-test-%s-%d" % (label, round_))
                with open(kept, "wb") as f:
                    f.write(data)
                faults.append("round %d (input kept in %s): %s: %s"
                              % (round_, os.path.normpath(kept), type(e).__name__, e))
            finally:
                signal.alarm(0)
        self.assertEqual(faults, [], label)
        return results

    def test_damaged_inputs(self):
        app = os.path.join(self.tmp, "app")

        def sign(lib):
            with open(lib, "ab") as f:
                f.write(SIGNED)

        signed = []

        def sign_jar(data, round_):
            # A .jar, a .zip or a file without extension: the last two are found by content.
            name = ("lib.jar", "natives.zip", "natives")[round_ % 3]
            shutil.rmtree(app, ignore_errors=True)
            os.makedirs(os.path.join(app, "lib"))
            path = os.path.join(app, "lib", name)
            with open(path, "wb") as f:
                f.write(data)
            try:
                entries, _ = jarsign.sign_jars(app, sign)
            except ToolError:
                self.assertEqual(read(path), data)
                raise
            finally:
                self.assertEqual(os.listdir(os.path.join(app, "lib")), [name])
            if not entries:
                self.assertEqual(read(path), data)
                return
            # What was signed reads back, each native library with the signature in it.
            jar = jarsign.Jar(path)
            native = jar.native_entries()
            self.assertEqual(len(native), entries)
            signed.append(round_)
            with open(path, "rb") as f:
                for entry in native:
                    body = b"".join(jar.data(f, entry, entry.usize + 1))
                    self.assertEqual((len(body), zlib.crc32(body)), (entry.usize, entry.crc))
                    self.assertTrue(body.endswith(SIGNED), entry.name)

        def detect(data, round_):
            path = os.path.join(self.tmp, "detect")
            with open(path, "wb") as f:
                f.write(data)
            self.assertIn(jarsign.looks_like_zip(path), (True, False))

        def manifest(data, round_):
            path = os.path.join(self.tmp, "manifest.jar")
            with open(path, "wb") as f:
                f.write(data)
            # The class names for the main class's check: what can be read, refusing nothing.
            self.assertIsInstance(classpath.classes_in(path), set)
            self.assertIsInstance(config.manifest_attributes(path), dict)

        def icon(data, round_):
            path = os.path.join(self.tmp, "icon.png")
            with open(path, "wb") as f:
                f.write(data)
            made = icns.icns_from_png(path)
            # "icns", its length, one element of the PNG as it was given, whole.
            self.assertEqual(made[:4], b"icns")
            self.assertEqual(struct.unpack(">I", made[4:8])[0], len(made))
            self.assertIn(made[8:12], (b"ic09", b"ic10"))
            self.assertEqual((struct.unpack(">I", made[12:16])[0], made[16:]),
                             (len(made) - 8, data))
            self.assertIsNone(icns.png_fault(data))

        def entitlements(data, round_):
            # What the built-in signer writes into the launcher's signature, XML and DER.
            xml, der = machosign.entitlements_blobs(data)
            self.assertEqual(xml[8:], data)
            self.assertEqual(der[8:9], b"\x70")

        def plist(data, round_):
            path = os.path.join(self.tmp, "extra.plist")
            with open(path, "wb") as f:
                f.write(data)
            value = infoplist.load_extra(path)
            self.assertIsInstance(value, dict)
            plistlib.dumps(value, fmt=plistlib.FMT_XML)

        pngs = [png(512, 512), png(1024, 1024)]
        plists = [plistlib.dumps(v, fmt=f) for f in (plistlib.FMT_XML, plistlib.FMT_BINARY)
                  for v in ({"NSCameraUsageDescription": "To scan", "LSUIElement": True,
                             "CFBundleDocumentTypes": [{"CFBundleTypeExtensions": ["note"],
                                                        "LSItemContentTypes": ["com.x.note"]}],
                             "Count": 12, "Data": b"\x00\x01", "Ratio": 0.5},
                            {"Shared": [["x", "y"]] * 20})]
        if os.path.isfile(self.fixture):
            with zipfile.ZipFile(self.fixture) as z:
                plists.append(z.read("DevSignedApp.app/Contents/Info.plist"))
                plists.append(z.read("DevSignedApp.app/Contents/_CodeSignature/CodeResources"))
                plists.append(plistlib.dumps(plistlib.loads(plists[-2]), fmt=plistlib.FMT_BINARY))
        with open(os.path.join(ARGS.scripts, "..", "macosx/native/applauncher/"
                               "entitlements.plist"), "rb") as f:
            granted = [f.read()]
        shared = ["x"]
        for _ in range(40):
            shared = [shared, shared]
        granted += [plistlib.dumps(plistlib.loads(granted[0]), fmt=plistlib.FMT_BINARY),
                    # 2^40 values in a few hundred bytes, one referred to from many places.
                    plistlib.dumps({"com.apple.security.cs.allow-jit": shared},
                                   fmt=plistlib.FMT_BINARY)]
        # (reader, seeds, inputs, seed of the random damage[, what makes half the inputs whole
        # again where the reader would stop at once])
        rows = [
            ("jarsign", sign_jar, self.jars, 400, 2604),
            ("detect", detect, self.jars + pngs, 400, 2605),
            ("manifest", manifest, self.jars, 400, 2606),
            ("icns", icon, pngs, 300, 2607, png_crcs),
            ("plist-extra", plist, plists, 400, 2608),
            ("entitlements", entitlements, granted, 300, 2609),
        ]
        for label, reader, seeds, rounds, seed, *mend in rows:
            with self.subTest(label):
                results = self.run_damaged(label, seeds, reader, rounds, seed, *mend)
                # The damage leaves some inputs sound and makes others refused: both are seen.
                if label == "jarsign":
                    self.assertGreater(len(signed), rounds // 10)
                if label != "detect":
                    self.assertGreater(results["read"], rounds // 50, results)
                    self.assertGreater(results["refused"], rounds // 50, results)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--scripts", required=True)
    parser.add_argument("--fixtures", default="")
    parser.add_argument("--jar", default="")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
