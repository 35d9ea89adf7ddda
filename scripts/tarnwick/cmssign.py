"""The signer's identity from a PKCS#12 file, and the CMS signatures made with it through
openssl: detached over a code directory, with the signer's chain and, where asked, an RFC 3161
timestamp of the signature from a time-stamp service, added as the unsigned attribute
id-aa-timeStampToken by editing the SignerInfo's DER (no cryptography is done here)."""

import hashlib
import os
import re
import shutil
import subprocess
import tempfile
import urllib.error
import urllib.request

from .errors import ToolError

APPLE_TIMESTAMP_URL = "http://timestamp.apple.com/ts01"
OPENSSL_TIMEOUT = 120
TIMESTAMP_TIMEOUT = 60
# DER of the OID 1.2.840.113549.1.9.16.2.14 (id-aa-timeStampToken).
OID_TIMESTAMP_TOKEN = bytes.fromhex("060b2a864886f70d010910020e")


def _openssl(args, what, stdin_data=None, env=None):
    try:
        done = subprocess.run(["openssl"] + args, input=stdin_data, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=OPENSSL_TIMEOUT, env=env)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise ToolError("%s: cannot run openssl: %s" % (what, e))
    if done.returncode != 0:
        lines = done.stderr.decode("utf-8", "replace").strip().splitlines()
        raise ToolError("%s: %s" % (what, lines[0] if lines else "openssl failed"))
    return done.stdout


# DER, read and written as type-length-value triples; only definite lengths.
def read_tlv(data, at):
    """(tag, content start, end) of the element at AT."""
    if at + 2 > len(data):
        raise ValueError("truncated")
    tag, n = data[at], data[at + 1]
    at += 2
    if n & 0x80:
        count = n & 0x7F
        if count == 0 or count > 4 or at + count > len(data):
            raise ValueError("indefinite or oversized length")
        n = int.from_bytes(data[at:at + count], "big")
        at += count
    if at + n > len(data):
        raise ValueError("truncated")
    return tag, at, at + n


def children(data, start, end):
    out = []
    while start < end:
        tag, cstart, cend = read_tlv(data, start)
        out.append((tag, start, cstart, cend))
        start = cend
    return out


def encode(tag, content):
    n = len(content)
    if n < 0x80:
        return bytes([tag, n]) + content
    raw = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(raw)]) + raw + content


def _signer_info_path(cms):
    """The path from the ContentInfo to its first SignerInfo: [(tag, start, content start,
    end)] of ContentInfo, [0], SignedData, signerInfos, SignerInfo."""
    tag, cstart, end = read_tlv(cms, 0)
    path = [(tag, 0, cstart, end)]
    content = children(cms, cstart, end)
    if tag != 0x30 or len(content) < 2 or content[1][0] != 0xA0:
        raise ValueError("not a ContentInfo")
    path.append(content[1])
    signed = children(cms, content[1][2], content[1][3])
    if not signed or signed[0][0] != 0x30:
        raise ValueError("no SignedData")
    path.append(signed[0])
    fields = children(cms, signed[0][2], signed[0][3])
    if not fields or fields[-1][0] != 0x31:
        raise ValueError("no signerInfos")
    path.append(fields[-1])
    infos = children(cms, fields[-1][2], fields[-1][3])
    if not infos:
        raise ValueError("no SignerInfo")
    path.append(infos[0])
    return path


def signature_value(cms):
    """The SignerInfo's signature, which a timestamp is made over."""
    info = _signer_info_path(cms)[-1]
    for tag, _, cstart, cend in children(cms, info[2], info[3]):
        if tag == 0x04:
            return cms[cstart:cend]
    raise ValueError("no signature in the SignerInfo")


def add_unsigned_attribute(cms, attribute):
    """CMS with ATTRIBUTE (an Attribute's DER) among its SignerInfo's unsigned attributes; the
    lengths of every element around it are written again."""
    path = _signer_info_path(cms)
    info = path[-1]
    fields = children(cms, info[2], info[3])
    body = b"".join(cms[f[1]:f[3]] for f in fields if f[0] != 0xA1)
    old = [f for f in fields if f[0] == 0xA1]
    present = cms[old[0][2]:old[0][3]] if old else b""
    new = encode(0x30, body + encode(0xA1, present + attribute))
    # Outwards: each enclosing element keeps its other bytes and takes the new inner one.
    inner_start, inner_end = info[1], info[3]
    for tag, start, cstart, end in reversed(path[:-1]):
        new = encode(tag, cms[cstart:inner_start] + new + cms[inner_end:end])
        inner_start, inner_end = start, end
    return new


class Identity:
    """A Developer ID certificate, its key and chain, as exported from Keychain Access."""

    def __init__(self, p12, password_env, timestamp_url):
        self.timestamp_url = timestamp_url
        if password_env not in os.environ:
            raise ToolError("--sign-p12-password-env: the environment variable %s is not set"
                            % password_env)
        self.dir = tempfile.mkdtemp(prefix="tarnwick-identity-")
        try:
            self._load(p12, password_env)
        except BaseException:
            self.close()
            raise

    def _extract(self, p12, password_env, args, out):
        base = ["pkcs12", "-in", p12, "-passin", "env:" + password_env, "-out", out] + args
        try:
            _openssl(base, p12)
        except ToolError:
            # Keychain Access and older tools encrypt with RC2 or 3DES, which OpenSSL 3 keeps in
            # its legacy provider.
            _openssl(base + ["-legacy"], p12)

    def _load(self, p12, password_env):
        self.leaf = os.path.join(self.dir, "leaf.pem")
        self.key = os.path.join(self.dir, "key.pem")
        self.chain = os.path.join(self.dir, "chain.pem")
        self._extract(p12, password_env, ["-clcerts", "-nokeys"], self.leaf)
        # The key stays under the file's own password on disk (AES, openssl's default); only a
        # file without one gives a key without one.
        self.key_pass = ["-passin", "env:" + password_env] if os.environ[password_env] else []
        self._extract(p12, password_env, ["-nocerts"] + (
            ["-passout", "env:" + password_env] if self.key_pass else ["-nodes"]), self.key)
        self._extract(p12, password_env, ["-cacerts", "-nokeys"], self.chain)
        if "CERTIFICATE" not in open(self.leaf).read():
            raise ToolError("%s: no certificate with the key" % p12)
        subject = _openssl(["x509", "-in", self.leaf, "-noout", "-subject", "-nameopt",
                            "RFC2253,-esc_msb,utf8"], p12).decode("utf-8", "replace")
        team = re.search(r"(?:^|,)OU=([A-Z0-9]+)(?:,|$)", subject.strip().split("=", 1)[-1])
        if not team:
            raise ToolError("%s: the certificate names no team (its subject has no OU): %s"
                            % (p12, subject.strip()))
        self.team_id = team.group(1)
        self.root = self._own_root()
        name = re.search(r"(?:^|,)CN=((?:[^,\\]|\\.)*)", subject.strip().split("=", 1)[-1])
        self.name = name.group(1) if name else self.team_id
        # The size of a signature, to reserve room for it: one made now, with room for a
        # timestamp token (a few kilobytes, its certificates included).
        self.estimate = len(self._cms(b"\0" * 64)) + 512 + (16384 if self.timestamp_url else 0)

    def _own_root(self):
        """The self-signed certificate that ends the file's chain (a company's or a test's own
        root, or a self-signed leaf), written alone to a file; None where the chain ends below a
        root the file does not hold, as Apple's Developer ID chain does."""
        pems = []
        for path in (self.chain, self.leaf):
            with open(path) as f:
                pems += re.findall(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----",
                                   f.read(), re.S)
        for pem in pems:
            names = _openssl(["x509", "-noout", "-subject", "-issuer", "-nameopt", "RFC2253"],
                             "the certificate chain", stdin_data=pem.encode()).decode().splitlines()
            if len(names) == 2 and names[0].split("=", 1)[1] == names[1].split("=", 1)[1]:
                root = os.path.join(self.dir, "root.pem")
                with open(root, "w") as f:
                    f.write(pem + "\n")
                return root
        return None

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def _cms(self, content):
        data = os.path.join(self.dir, "content")
        with open(data, "wb") as f:
            f.write(content)
        args = ["cms", "-sign", "-binary", "-in", data, "-signer", self.leaf, "-inkey", self.key,
                "-md", "sha256", "-nosmimecap", "-outform", "DER"] + self.key_pass
        if os.path.getsize(self.chain) > 0:
            args += ["-certfile", self.chain]
        return _openssl(args, "signing with " + self.name)

    def sign(self, code_directory):
        cms = self._cms(code_directory)
        if not self.timestamp_url:
            return cms
        try:
            token = self._timestamp(signature_value(cms))
            return add_unsigned_attribute(
                cms, encode(0x30, OID_TIMESTAMP_TOKEN + encode(0x31, token)))
        except ValueError as e:
            raise ToolError("openssl made a CMS signature that cannot be read here: %s" % e)

    def _timestamp(self, signature):
        """The time-stamp token (a ContentInfo's DER) of SIGNATURE from the service."""
        data = os.path.join(self.dir, "signature")
        query = os.path.join(self.dir, "query.tsq")
        with open(data, "wb") as f:
            f.write(signature)
        _openssl(["ts", "-query", "-data", data, "-sha256", "-cert", "-out", query],
                 "timestamp query")
        with open(query, "rb") as f:
            body = f.read()
        request = urllib.request.Request(self.timestamp_url, data=body, method="POST",
                                         headers={"Content-Type": "application/timestamp-query"})
        where = "timestamp from %s" % self.timestamp_url
        try:
            with urllib.request.urlopen(request, timeout=TIMESTAMP_TIMEOUT) as answer:
                reply = answer.read(1 << 20)
        except (urllib.error.URLError, OSError, ValueError) as e:
            raise ToolError("%s: %s (--timestamp none signs without one)"
                            % (where, getattr(e, "reason", e)))
        return token_from_reply(reply, signature, where)


def token_from_reply(reply, signature, where):
    """The time-stamp token of a service's REPLY (a TimeStampResp) to the query over SIGNATURE;
    an answer that is refused, damaged or over something else is one ToolError."""
    try:
        tag, cstart, end = read_tlv(reply, 0)
        parts = children(reply, cstart, end)
        if tag != 0x30 or not parts or parts[0][0] != 0x30:
            raise ValueError("no TimeStampResp")
        status = children(reply, parts[0][2], parts[0][3])
        if not status or status[0][0] != 0x02 or status[0][3] - status[0][2] > 4:
            raise ValueError("no status")
        value = int.from_bytes(reply[status[0][2]:status[0][3]], "big", signed=True)
    except (ValueError, IndexError):
        raise ToolError("%s: the answer is no time-stamp response" % where) from None
    if value not in (0, 1) or len(parts) < 2 or parts[1][0] != 0x30:
        raise ToolError("%s: refused (status %d)" % (where, value))
    # The token's message imprint (an OCTET STRING of the digest, inside its TSTInfo) must be
    # this signature's: an answer to another query is refused.
    token = reply[parts[1][1]:parts[1][3]]
    if b"\x04\x20" + hashlib.sha256(signature).digest() not in token:
        raise ToolError("%s: the token is not over this signature" % where)
    return token
