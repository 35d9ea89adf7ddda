"""The built-in signer on a bundle made here from examples/hello with the cross-built universal
launcher: ad hoc, and with a Developer ID certificate made by the test (a CA and a leaf with
Apple's Developer ID extension, as PKCS#12) timestamped by a service on the loopback interface
(openssl ts -reply behind http.server). Each signature is read back independently of the signer:
every page hash and special slot recomputed, the CMS checked by openssl cms -verify over the code
directory, the timestamp by openssl ts -verify, the seal's hashes recomputed; then check-bundle
--verify where the checker has it.

  signing_test.py --source DIR --launcher FILE --checker FILE --cross-cc FILE --lipo FILE
                  [--fixtures DIR]
"""

import argparse
import hashlib
import http.server
import os
import plistlib
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
import zipfile

ARGS = None
TEAM = "TWTEST1234"
PASSWORD_ENV = "TW_TEST_P12_PASSWORD"
OID_TIMESTAMP = bytes.fromhex("060b2a864886f70d010910020e")


def run(argv, **kw):
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True, **kw)


def openssl(*args, **kw):
    return run(["openssl"] + list(args), **kw).stdout


class Pki:
    """A CA, a Developer ID Application leaf exported as PKCS#12, and a time-stamping key."""

    def __init__(self, top):
        self.top = top
        p = lambda name: os.path.join(top, name)  # noqa: E731
        self.ca, self.p12, self.tsa = p("ca.pem"), p("leaf.p12"), p("tsa.pem")
        ext = p("ext.cnf")
        with open(ext, "w") as f:
            f.write("[ca]\nbasicConstraints=critical,CA:true\nkeyUsage=critical,keyCertSign\n"
                    "1.2.840.113635.100.6.2.6=DER:0500\n"
                    "[leaf]\nbasicConstraints=critical,CA:false\n"
                    "keyUsage=critical,digitalSignature\nextendedKeyUsage=critical,codeSigning\n"
                    "1.2.840.113635.100.6.1.13=DER:0500\n"
                    "[tsa]\nbasicConstraints=critical,CA:false\n"
                    "keyUsage=critical,digitalSignature\nextendedKeyUsage=critical,timeStamping\n")
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", p("ca.key"),
                "-out", self.ca, "-days", "30", "-subj", "/CN=Tarnwick Test Root CA/O=Tarnwick",
                "-extensions", "ca", "-config", self._req_config(ext))
        for name, subject in (
                ("leaf", "/UID=%s/CN=Developer ID Application: Test Maker (%s)/OU=%s/O=Test Maker"
                 "/C=GB" % (TEAM, TEAM, TEAM)),
                ("tsa", "/CN=Tarnwick Test Time Stamps/O=Tarnwick")):
            openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", p(name + ".key"),
                    "-out", p(name + ".csr"), "-subj", subject)
            openssl("x509", "-req", "-in", p(name + ".csr"), "-CA", self.ca, "-CAkey",
                    p("ca.key"), "-CAcreateserial", "-out", p(name + ".pem"), "-days", "30",
                    "-extfile", ext, "-extensions", name)
        env = dict(os.environ, **{PASSWORD_ENV: "correct horse"})
        # Encrypted as Keychain Access encrypts its exports: RC2 and 3DES.
        openssl("pkcs12", "-export", "-legacy", "-in", p("leaf.pem"), "-inkey", p("leaf.key"),
                "-certfile", self.ca, "-out", self.p12, "-passout", "env:" + PASSWORD_ENV,
                env=env)
        self.tsa_config = p("tsa.cnf")
        with open(self.tsa_config, "w") as f:
            f.write("[tsa]\ndefault_tsa=t\n[t]\nserial=%s\nsigner_cert=%s\nsigner_key=%s\n"
                    "certs=%s\nsigner_digest=sha256\ndefault_policy=1.2.3.4.1\n"
                    "digests=sha256\naccuracy=secs:1\ness_cert_id_chain=no\n"
                    "ess_cert_id_alg=sha256\n" % (p("tsa.serial"), self.tsa, p("tsa.key"),
                                                 self.ca))
        with open(p("tsa.serial"), "w") as f:
            f.write("01\n")

    def _req_config(self, ext):
        config = os.path.join(self.top, "req.cnf")
        with open(config, "w") as f:
            with open(ext) as g:
                f.write("[req]\ndistinguished_name=dn\n[dn]\n" + g.read())
        return config


class TimeStamps(http.server.BaseHTTPRequestHandler):
    """openssl ts -reply for every POSTed query."""
    pki = None
    queries = 0

    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        folder = tempfile.mkdtemp(dir=self.pki.top)
        with open(os.path.join(folder, "q.tsq"), "wb") as f:
            f.write(query)
        reply = openssl("ts", "-reply", "-config", self.pki.tsa_config, "-queryfile",
                        os.path.join(folder, "q.tsq"))
        TimeStamps.queries += 1
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


# An independent reader of embedded signatures.
def thin_files(data):
    if data[:4] == b"\xca\xfe\xba\xbe":
        count = struct.unpack_from(">I", data, 4)[0]
        for i in range(count):
            cpu, _, offset, size, _ = struct.unpack_from(">iiIII", data, 8 + 20 * i)
            yield cpu & 0xFFFFFFFF, data[offset:offset + size]
    else:
        yield struct.unpack_from("<I", data, 4)[0], data


def read_signature(thin):
    """(code limit, {slot: blob}) of a thin file."""
    ncmds = struct.unpack_from("<I", thin, 16)[0]
    at = 32
    for _ in range(ncmds):
        cmd, size = struct.unpack_from("<II", thin, at)
        if cmd == 0x1D:
            dataoff, datasize = struct.unpack_from("<II", thin, at + 8)
            sig = thin[dataoff:dataoff + datasize]
            magic, length, count = struct.unpack_from(">III", sig, 0)
            assert magic == 0xFADE0CC0
            blobs = {}
            for i in range(count):
                slot, offset = struct.unpack_from(">II", sig, 12 + 8 * i)
                blob_len = struct.unpack_from(">I", sig, offset + 4)[0]
                blobs[slot] = sig[offset:offset + blob_len]
            return dataoff, blobs
        at += size
    raise AssertionError("no LC_CODE_SIGNATURE")


class CodeDirectory:
    def __init__(self, blob):
        (self.magic, length, self.version, self.flags, self.hash_offset, ident_offset,
         self.n_special, self.n_code, self.code_limit, self.hash_size, self.hash_type, _,
         self.page_shift) = struct.unpack_from(">IIIIIIIIIBBBB", blob, 0)
        self.blob = blob
        self.identifier = blob[ident_offset:blob.index(b"\0", ident_offset)].decode()
        team_offset = struct.unpack_from(">I", blob, 48)[0]
        self.team = blob[team_offset:blob.index(b"\0", team_offset)].decode() \
            if team_offset else None
        self.exec_seg_flags = struct.unpack_from(">Q", blob, 80)[0]

    def slot(self, n):
        """Special slot N (1 = Info.plist ... 7 = DER entitlements), or code page -N-1."""
        at = self.hash_offset - n * 32
        return self.blob[at:at + 32]


def der_element(data, at):
    """(tag, content start, end) of the DER element at AT."""
    tag, n = data[at], data[at + 1]
    at += 2
    if n & 0x80:
        count = n & 0x7F
        n = int.from_bytes(data[at:at + count], "big")
        at += count
    return tag, at, at + n


CPU_PAGE = {0x01000007: 12, 0x0100000C: 14}


class Signed:
    """Everything one file's signature claims, each claim checked: a failed check raises."""

    def __init__(self, test, path, ca=None, resources=None, info=None, apple=False):
        with open(path, "rb") as f:
            data = f.read()
        self.slices = []
        for cpu, thin in thin_files(data):
            limit, blobs = read_signature(thin)
            cd = CodeDirectory(blobs[0])
            test.assertEqual((cd.magic, cd.hash_type, cd.hash_size), (0xFADE0C02, 2, 32), path)
            # Ours: 4 KiB pages on x86_64, 16 KiB on arm64. Apple's codesign wrote 4 KiB pages
            # for the fixture's arm64 slice: the reader takes what the directory says.
            if not apple:
                test.assertEqual(cd.page_shift, CPU_PAGE[cpu], path)
            test.assertEqual(cd.code_limit, limit, path)
            page = 1 << cd.page_shift
            test.assertEqual(cd.n_code, -(-limit // page), path)
            for i in range(cd.n_code):
                test.assertEqual(cd.slot(-i), hashlib.sha256(
                    thin[i * page:min(limit, (i + 1) * page)]).digest(),
                    "%s: page %d" % (path, i))
            test.assertEqual(cd.slot(2), hashlib.sha256(blobs[2]).digest(), path)
            for slot in (5, 7):
                if slot in blobs:
                    test.assertEqual(cd.slot(slot), hashlib.sha256(blobs[slot]).digest(), path)
            if info is not None:
                test.assertEqual(cd.slot(1), hashlib.sha256(info).digest(), path)
                test.assertEqual(cd.slot(3), hashlib.sha256(resources).digest(), path)
            cms = blobs[0x10000][8:]
            if apple:
                self._check_cms(test, path, cd.blob, cms, None)
            elif ca:
                self._check_cms(test, path, cd.blob, cms, ca)
            else:
                test.assertEqual(cms, b"", path)
                test.assertTrue(cd.flags & 0x2, "%s: not ad hoc" % path)
            self.slices.append((cd, blobs, cms))

    @staticmethod
    def _check_cms(test, path, cd, cms, ca):
        folder = tempfile.mkdtemp()
        try:
            for name, content in (("cd", cd), ("cms", cms)):
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(content)
            done = subprocess.run(["openssl", "cms", "-verify", "-binary", "-inform", "DER",
                                   "-in", os.path.join(folder, "cms"), "-content",
                                   os.path.join(folder, "cd"), "-purpose", "any", "-out",
                                   os.devnull] + (["-CAfile", ca] if ca else ["-noverify"]),
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            test.assertEqual(done.returncode, 0, "%s: %s" % (path, done.stdout))
            if ca is None:
                return
            # The token, an attribute's one value: OID, SET { ContentInfo }.
            at = cms.index(OID_TIMESTAMP) + len(OID_TIMESTAMP)
            test.assertEqual(cms[at], 0x31, path)
            tag, start, end = der_element(cms, at)
            token = os.path.join(folder, "token")
            with open(token, "wb") as f:
                f.write(cms[start:end])
            # Over the signature's value, signed by the service's key under the test CA.
            from tarnwick.cmssign import signature_value
            digest = hashlib.sha256(signature_value(cms)).hexdigest()
            done = subprocess.run(["openssl", "ts", "-verify", "-token_in", "-in", token,
                                   "-digest", digest, "-CAfile", ca, "-untrusted",
                                   os.path.join(os.path.dirname(ca), "tsa.pem")],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            test.assertEqual(done.returncode, 0, "%s: %s" % (path, done.stdout))
        finally:
            shutil.rmtree(folder)


class BuiltinSignerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tw-signing-")
        cls.pki = Pki(cls.tmp)
        TimeStamps.pki = cls.pki
        cls.server = http.server.HTTPServer(("127.0.0.1", 0), TimeStamps)
        cls.thread = threading.Thread(target=cls.server.serve_forever, daemon=True)
        cls.thread.start()
        cls.tsa_url = "http://127.0.0.1:%d/" % cls.server.server_address[1]
        cls.runtime = os.path.join(cls.tmp, "runtime")
        run(["jlink", "--add-modules", "java.base", "--strip-debug", "--no-header-files",
             "--no-man-pages", "--output", cls.runtime])
        cls.jar = cls._hello_jar()
        # A Mach-O library in the runtime too (the runtime made here is Linux's), and a Mach-O
        # lib/libjli.dylib in place of its libjli.so: a Mac launcher is refused a Linux runtime.
        shutil.copy(os.path.join(cls.tmp, "classes/native/libn.dylib"),
                    os.path.join(cls.runtime, "lib/libnative.dylib"))
        os.remove(os.path.join(cls.runtime, "lib/libjli.so"))
        shutil.copy(os.path.join(cls.tmp, "classes/native/libn.dylib"),
                    os.path.join(cls.runtime, "lib/libjli.dylib"))

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()
        cls.thread.join()
        shutil.rmtree(cls.tmp)

    @classmethod
    def _hello_jar(cls):
        """hello.jar, carrying a universal library: its arm64 slice signed by the linker, its
        x86_64 slice without LC_CODE_SIGNATURE (room for it in the header)."""
        classes = os.path.join(cls.tmp, "classes")
        run(["javac", "-d", classes, os.path.join(ARGS.source,
                                                  "examples/hello/src/hello/Hello.java")])
        c = os.path.join(cls.tmp, "n.c")
        with open(c, "w") as f:
            f.write("int tw_answer(void) { return 42; }\n")
        slices = []
        for arch, triple in (("arm64", "aarch64"), ("x86_64", "x86_64")):
            out = os.path.join(cls.tmp, "libn-%s.dylib" % arch)
            run([ARGS.cross_cc, "-target", triple + "-macos.11.0", "-shared",
                 "-Wl,-headerpad_max_install_names", "-o", out, c])
            slices.append(out)
        os.makedirs(os.path.join(classes, "native"))
        run([ARGS.lipo, "-create"] + slices + ["-output",
                                                 os.path.join(classes, "native/libn.dylib")])
        jar = os.path.join(cls.tmp, "hello.jar")
        run(["jar", "cf", jar, "-C", classes, "."])
        return jar

    def make(self, label, *sign, expect=0):
        out = os.path.join(self.tmp, label)
        env = dict(os.environ, **{PASSWORD_ENV: "correct horse"})
        tool = [sys.executable, os.path.join(ARGS.source, "scripts/make-bundle.py"),
                "--name", "Demo", "--launcher", ARGS.launcher, "--check-bundle", ARGS.checker,
                "--runtime", self.runtime, "--config",
                os.path.join(ARGS.source, "examples/hello/Demo.cfg"), "--app", self.jar,
                "--add-launcher", "Tool=" + os.path.join(ARGS.source, "examples/hello/Demo.cfg"),
                "--output", out, "--identifier", "com.example.demo", "--signer", "builtin"]
        done = subprocess.run(tool + list(sign), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env=env)
        self.assertEqual(done.returncode, expect, done.stderr.decode())
        return os.path.join(out, "Demo.app"), done

    def check_bundle(self, app, ca):
        contents = os.path.join(app, "Contents")
        with open(os.path.join(contents, "_CodeSignature/CodeResources"), "rb") as f:
            resources = f.read()
        with open(os.path.join(contents, "Info.plist"), "rb") as f:
            info = f.read()
        main = Signed(self, os.path.join(contents, "MacOS/Demo"), ca, resources, info)
        tool = Signed(self, os.path.join(contents, "MacOS/Tool"), ca)
        with open(os.path.join(ARGS.source, "macosx/native/applauncher/entitlements.plist"),
                  "rb") as f:
            expected_entitlements = plistlib.load(f)
        for signed in (main, tool):
            self.assertEqual(len(signed.slices), 2)
            for cd, blobs, _ in signed.slices:
                self.assertTrue(cd.flags & 0x10000, "no hardened runtime")
                self.assertEqual(cd.exec_seg_flags & 1, 1)
                self.assertEqual(plistlib.loads(blobs[5][8:]), expected_entitlements)
                self.assertEqual(blobs[7][8], 0x70, "DER entitlements")
                self.assertEqual(cd.team, TEAM if ca else None)
        self.assertEqual(main.slices[0][0].identifier, "com.example.demo")
        # The seal: every file's hash holds; the other launcher is nested code, by cdhash.
        seal = plistlib.loads(resources)
        self.assertIn("^(Frameworks|SharedFrameworks|PlugIns|Plug-ins|XPCServices|Helpers|MacOS|"
                      "Library/(Automator|Spotlight|LoginItems))/", seal["rules2"])
        files2 = seal["files2"]
        self.assertNotIn("MacOS/Demo", files2)
        self.assertNotIn("Info.plist", files2)
        nested = files2["MacOS/Tool"]
        self.assertEqual(nested["cdhash"], hashlib.sha256(tool.slices[0][0].blob).digest()[:20])
        if ca:
            self.assertIn("certificate leaf[subject.OU] = " + TEAM, nested["requirement"])
        else:
            self.assertEqual(nested["requirement"], 'cdhash H"%s"' % nested["cdhash"].hex())
        hashed = 0
        for rel, entry in files2.items():
            if "hash2" in entry:
                with open(os.path.join(contents, rel), "rb") as f:
                    self.assertEqual(entry["hash2"], hashlib.sha256(f.read()).digest(), rel)
                hashed += 1
        self.assertIn("app/hello.jar", files2)
        self.assertGreater(hashed, 10)
        # The library inside the JAR.
        with zipfile.ZipFile(os.path.join(contents, "app/hello.jar")) as jar:
            library = os.path.join(self.tmp, "from-jar.dylib")
            with open(library, "wb") as f:
                f.write(jar.read("native/libn.dylib"))
        lib = Signed(self, library, ca)
        runtime_lib = Signed(self, os.path.join(contents, "runtime/Contents/Home/lib/"
                                                "libnative.dylib"), ca)
        self.assertEqual(runtime_lib.slices[0][0].identifier, "libnative")
        self.assertIn("runtime/Contents/Home/lib/libnative.dylib", files2)
        self.assertEqual(sorted(cd.page_shift for cd, _, _ in lib.slices), [12, 14])
        self.assertEqual(lib.slices[0][0].identifier, "libn")

    def test_ad_hoc(self):
        app, done = self.make("adhoc", "--sign", "-")
        self.check_bundle(app, None)
        verdict = subprocess.run([ARGS.checker, "--verify", app], stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT)
        if verdict.returncode != 2:  # a checker with --verify
            self.assertEqual(verdict.returncode, 0, verdict.stdout)
            self.assertIn("Demo.app: valid: ad hoc", verdict.stdout.decode())
        self.assertIn("signed 1 native library in 1 JAR", done.stderr.decode())

    def test_developer_id_with_timestamp(self):
        before = TimeStamps.queries
        app, done = self.make("devid", "--sign-p12", self.pki.p12, "--sign-p12-password-env",
                              PASSWORD_ENV, "--timestamp-url", self.tsa_url)
        self.check_bundle(app, self.pki.ca)
        # Verified against the file's own root, and said to be no root of Apple's.
        self.assertIn("not Apple Root CA: only Macs that trust that root accept it",
                      done.stderr.decode())
        # Main, Tool, the JAR's library: two slices each.
        self.assertGreaterEqual(TimeStamps.queries - before, 6)
        self.verify_with_checker(app)

    def verify_with_checker(self, app):
        trusted = subprocess.run([ARGS.checker, "--verify", "--trust-root", self.pki.ca, app],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if trusted.returncode == 2:
            self.skipTest("check-bundle has no --verify here")
        self.assertEqual(trusted.returncode, 0, trusted.stdout.decode())
        self.assertIn("Demo.app: valid: Developer ID Application: Test Maker (%s), time-stamped"
                      % TEAM, trusted.stdout.decode())
        untrusted = subprocess.run([ARGS.checker, "--verify", app], stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT)
        self.assertNotEqual(untrusted.returncode, 0)
        self.assertIn("Apple", untrusted.stdout.decode())
        # An edit anywhere afterwards is named.
        for rel in ("Contents/app/Demo.cfg", "Contents/MacOS/Tool",
                    "Contents/runtime/Contents/Home/release"):
            copy = os.path.join(self.tmp, "edited")
            shutil.rmtree(copy, ignore_errors=True)
            shutil.copytree(app, copy, symlinks=True)
            with open(os.path.join(copy, rel), "r+b") as f:
                # A byte of the first page after the header (of the first slice of a universal
                # file: the padding between slices is no slice's).
                head = f.read(20)
                at = 4096 + struct.unpack_from(">I", head, 16)[0] \
                    if head[:4] == b"\xca\xfe\xba\xbe" else 10
                f.seek(at)
                byte = f.read(1)
                f.seek(at)
                f.write(bytes([byte[0] ^ 1]))
            done = subprocess.run([ARGS.checker, "--verify", "--trust-root", self.pki.ca, copy],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            self.assertNotEqual(done.returncode, 0, rel)
            self.assertIn(os.path.basename(rel), done.stdout.decode(), rel)

    def test_reader_on_apple_signature(self):
        """The reader above, on an app signed by Apple's tools: every page, the Info.plist, seal
        and entitlements slots and the seal's hashes hold; the CMS signature is over the code
        directory (its chain ends in Apple's root, which is not here: -noverify)."""
        fixture = os.path.join(ARGS.fixtures, "sealed-app/DevSignedApp.zip")
        if not os.path.isfile(fixture):
            self.skipTest("no fixture " + fixture)
        top = os.path.join(self.tmp, "apple")
        with zipfile.ZipFile(fixture) as z:
            z.extractall(top)
        contents = os.path.join(top, "DevSignedApp.app/Contents")
        with open(os.path.join(contents, "_CodeSignature/CodeResources"), "rb") as f:
            resources = f.read()
        with open(os.path.join(contents, "Info.plist"), "rb") as f:
            info = f.read()
        signed = Signed(self, os.path.join(contents, "MacOS/SignedApp"), None, resources, info,
                        apple=True)
        cd, blobs, _ = signed.slices[0]
        self.assertEqual((cd.identifier, cd.team), ("com.zoo.SignedApp", "ZCK58M894E"))
        # Our requirement compiler writes the operations Apple's does for the same terms.
        from tarnwick import machosign
        for term in (machosign.struct.pack(">Ii", machosign.OP_CERT_FIELD, 0) +
                     machosign._data(b"subject.OU") + machosign.struct.pack(">I", 1) +
                     machosign._data(b"ZCK58M894E"),
                     machosign.struct.pack(">Ii", machosign.OP_CERT_GENERIC, 1) +
                     machosign._data(machosign._oid_bytes(machosign.OID_DEVELOPER_ID_CA)) +
                     machosign.struct.pack(">I", 0)):
            self.assertIn(term, blobs[2])
        _, der = machosign.entitlements_blobs(blobs[5][8:])
        self.assertEqual(der, blobs[7])
        for rel, entry in plistlib.loads(resources)["files2"].items():
            with open(os.path.join(contents, rel), "rb") as f:
                self.assertEqual(entry["hash2"], hashlib.sha256(f.read()).digest(), rel)

    def test_damaged_files(self):
        """Mach-O files damaged at random (header bytes changed, the file cut short): each is
        either signed, and its signature holds when read back, or refused with one line and
        left as it was; never an exception of another kind."""
        import random
        from tarnwick import machosign
        from tarnwick.errors import ToolError
        seeds = []
        for name in ("libn-arm64.dylib", "libn-x86_64.dylib", "classes/native/libn.dylib"):
            with open(os.path.join(self.tmp, name), "rb") as f:
                seeds.append(f.read())
        rnd = random.Random(25)
        path = os.path.join(self.tmp, "damaged.dylib")
        signed = refused = 0
        for _ in range(400):
            data = bytearray(rnd.choice(seeds))
            for _ in range(rnd.randint(1, 6)):
                data[rnd.randrange(min(len(data), 1024))] = rnd.randrange(256)
            if rnd.random() < 0.2:
                del data[rnd.randrange(len(data)):]
            with open(path, "wb") as f:
                f.write(data)
            try:
                machosign.sign_file(path, "damaged", machosign.Signer())
            except ToolError as e:
                self.assertNotIn("\n", str(e))
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), bytes(data))
                refused += 1
                continue
            Signed(self, path)
            signed += 1
        self.assertGreater(signed, 50)
        self.assertGreater(refused, 50)

    def test_damaged_time_stamp_replies(self):
        """A service's answer is untrusted: damaged at random, or over another signature, it is
        one ToolError; never an exception of another kind."""
        import random
        from tarnwick.cmssign import token_from_reply
        from tarnwick.errors import ToolError
        signature = os.path.join(self.tmp, "signature-value")
        with open(signature, "wb") as f:
            f.write(os.urandom(256))
        query = os.path.join(self.tmp, "q.tsq")
        openssl("ts", "-query", "-data", signature, "-sha256", "-cert", "-out", query)
        reply = openssl("ts", "-reply", "-config", self.pki.tsa_config, "-queryfile", query)
        with open(signature, "rb") as f:
            value = f.read()
        self.assertEqual(token_from_reply(reply, value, "t")[:1], b"\x30")
        with self.assertRaisesRegex(ToolError, "not over this signature"):
            token_from_reply(reply, b"another", "t")
        rnd = random.Random(3161)
        for _ in range(2000):
            data = bytearray(reply)
            for _ in range(rnd.randint(1, 4)):
                data[rnd.randrange(len(data))] = rnd.randrange(256)
            if rnd.random() < 0.3:
                del data[rnd.randrange(len(data)):]
            try:
                token_from_reply(bytes(data), value, "t")
            except ToolError as e:
                self.assertNotIn("\n", str(e))

    def test_refusals(self):
        """One line and exit 1: a wrong password; a library with no room for the command."""
        out = os.path.join(self.tmp, "refused")
        env = dict(os.environ, **{PASSWORD_ENV: "wrong"})
        done = subprocess.run(
            [sys.executable, os.path.join(ARGS.source, "scripts/make-bundle.py"), "--name", "D",
             "--launcher", ARGS.launcher, "--check-bundle", ARGS.checker, "--runtime",
             self.runtime, "--config", os.path.join(ARGS.source, "examples/hello/Demo.cfg"),
             "--output", out, "--identifier", "com.example.d", "--sign-p12", self.pki.p12,
             "--sign-p12-password-env", PASSWORD_ENV, "--timestamp", "none"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(len(done.stderr.decode().strip().splitlines()), 1, done.stderr)
        self.assertIn(self.pki.p12, done.stderr.decode())
        # A time-stamp service that does not answer.
        env[PASSWORD_ENV] = "correct horse"
        done = subprocess.run(
            [sys.executable, os.path.join(ARGS.source, "scripts/make-bundle.py"), "--name", "D",
             "--launcher", ARGS.launcher, "--check-bundle", ARGS.checker, "--runtime",
             self.runtime, "--config", os.path.join(ARGS.source, "examples/hello/Demo.cfg"),
             "--output", out, "--identifier", "com.example.d", "--sign-p12", self.pki.p12,
             "--sign-p12-password-env", PASSWORD_ENV, "--timestamp-url", "http://127.0.0.1:9/",
             "--app", self.jar, "--force"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(len(done.stderr.decode().strip().splitlines()), 1, done.stderr)
        self.assertIn("timestamp from http://127.0.0.1:9/", done.stderr.decode())
        # Usage errors: exit 2, one line naming the option.
        for args, text in (
                (["--sign-p12", self.pki.p12], "--sign-p12-password-env"),
                (["--sign", "-", "--sign-p12", self.pki.p12, "--sign-p12-password-env", "X"],
                 "not both"),
                (["--signer", "builtin", "--sign", "Developer ID Application: X (Y)"],
                 "codesign"),
                (["--timestamp", "none"], "--timestamp needs --sign"),
                (["--sign", "-", "--signer", "codesign", "--timestamp-url", self.tsa_url],
                 "built-in signer")):
            done = subprocess.run(
                [sys.executable, os.path.join(ARGS.source, "scripts/make-bundle.py"), "--name",
                 "D", "--launcher", ARGS.launcher, "--runtime", self.runtime, "--config",
                 os.path.join(ARGS.source, "examples/hello/Demo.cfg"), "--output", out,
                 "--identifier", "com.example.d"] + args,
                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.assertEqual(done.returncode, 2, args)
            self.assertEqual(len(done.stderr.decode().strip().splitlines()), 1, done.stderr)
            self.assertIn(text, done.stderr.decode(), args)
        # An x86_64 library whose header has no room for LC_CODE_SIGNATURE.
        c = os.path.join(self.tmp, "n.c")
        tight = os.path.join(self.tmp, "tight.dylib")
        run([ARGS.cross_cc, "-target", "x86_64-macos.11.0", "-shared", "-o", tight, c])
        from tarnwick import machosign
        from tarnwick.errors import ToolError
        with open(tight, "rb") as f:
            before = f.read()
        with self.assertRaises(ToolError) as caught:
            machosign.sign_file(tight, "tight", machosign.Signer())
        self.assertIn("no room in the header", str(caught.exception))
        with open(tight, "rb") as f:
            self.assertEqual(f.read(), before)


def main():
    global ARGS
    p = argparse.ArgumentParser()
    for name in ("--source", "--launcher", "--checker", "--cross-cc", "--lipo"):
        p.add_argument(name, required=True)
    p.add_argument("--fixtures", default="", help="the test fixtures (sealed-app)")
    ARGS, rest = p.parse_known_args()
    # The tool's DER and requirement helpers, for the few reads where the test uses them.
    sys.path.insert(0, os.path.join(ARGS.source, "scripts"))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
