"""Which signer signs the bundle: Apple's codesign where it is (macOS), else the built-in one
(builtinsign), ad hoc with --sign - or with the Developer ID certificate of --sign-p12; their
options, and the check of a bundle the built-in signer made."""

import shutil
import subprocess

from . import builtinsign, checker, cmssign, jarsign, machosign, signing
from .errors import ToolError, UsageError, warning

VERIFY_TIMEOUT = 600


def add_options(value):
    value("--signer", metavar="codesign|builtin", choices=["codesign", "builtin"],
          help="who signs: codesign, or the tool itself (the default for --sign - where "
               "codesign is not on PATH, and for --sign-p12)")
    value("--sign-p12", metavar="FILE", help="sign with the built-in signer with this "
          "certificate and key (PKCS#12, as Keychain Access exports them) instead of --sign")
    value("--sign-p12-password-env", metavar="NAME", help="the environment variable that "
          "holds --sign-p12's password (never given on the command line)")
    value("--timestamp", metavar="none", choices=["none"],
          help="none: the built-in signer's signatures carry no timestamp")
    value("--timestamp-url", metavar="URL", help="the RFC 3161 time-stamp service of the "
          "built-in signer (default %s)" % cmssign.APPLE_TIMESTAMP_URL)


def check_options(o):
    """Usage errors among the signing options; sets o.sign for --sign-p12 (its phases run
    whenever o.sign is set) and o.signer to the signer that will run."""
    if o.sign_p12:
        if o.sign:
            raise UsageError("give --sign or --sign-p12, not both")
        if o.signer == "codesign":
            raise UsageError("--sign-p12 is for the built-in signer, not codesign")
        if not o.sign_p12_password_env:
            raise UsageError("--sign-p12 needs --sign-p12-password-env NAME")
        o.signer = "builtin"
        o.sign = o.sign_p12
    elif o.sign_p12_password_env:
        raise UsageError("--sign-p12-password-env needs --sign-p12")
    if not o.sign:
        for option in ("signer", "timestamp", "timestamp_url"):
            if getattr(o, option):
                raise UsageError("--%s needs --sign or --sign-p12" % option.replace("_", "-"))
        return
    if o.signer is None:
        # A keychain identity is codesign's alone: without it, the run says codesign is missing.
        o.signer = "builtin" if o.sign == "-" and not shutil.which("codesign") else "codesign"
    if o.signer == "builtin" and not o.sign_p12 and o.sign != "-":
        raise UsageError("the built-in signer signs ad hoc (--sign -) or with --sign-p12 FILE; "
                         "a keychain identity needs codesign")
    if o.signer == "codesign" and (o.timestamp or o.timestamp_url):
        raise UsageError("--timestamp and --timestamp-url are for the built-in signer")
    if o.timestamp and o.timestamp_url:
        raise UsageError("--timestamp none cannot go with --timestamp-url")


def prepare(build):
    """Readies the signer of BUILD: codesign must be there; the built-in one loads the
    certificate, which the run's cleanup forgets again."""
    o = build.options
    if o.signer == "codesign":
        signing.check_available()
        build.signer = None
        return
    identity = None
    if o.sign_p12:
        url = None if o.timestamp == "none" else o.timestamp_url or cmssign.APPLE_TIMESTAMP_URL
        identity = cmssign.Identity(o.sign_p12, o.sign_p12_password_env, url)
        build.cleanups.append(identity.close)
    build.signer = machosign.Signer(identity, hardened=True)


def jar_signer(build):
    if build.signer is None:
        return jarsign.codesign_signer(build.options.sign)
    return builtinsign.jar_signer(build.signer)


def sign_bundle(build):
    if build.signer is None:
        signing.sign_bundle(build.root, build.name, build.options.sign, build.entitlements,
                            [n for n, _ in build.launchers])
        return
    builtinsign.sign_bundle(build.root, build.name, build.signer, build.entitlements,
                            [n for n, _ in build.launchers])
    verify(build)


def verify(build):
    """check-bundle --verify on what the built-in signer made, where the checker has it: any
    error fails the run. A certificate whose file holds its own root (a company's, a test's) is
    checked against that root (--trust-root), with a warning that Macs do not trust it; one of
    Apple's against Apple's."""
    if build.checker is None:
        return
    identity = build.signer.identity
    root = identity.root if identity and identity.root and not is_apple_root(identity.root) \
        else None
    try:
        done = subprocess.run([build.checker, "--verify"]
                              + (["--trust-root", root] if root else []) + [build.root],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=VERIFY_TIMEOUT)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise ToolError("cannot run %s --verify: %s" % (build.checker, e))
    if done.returncode == 2:
        return  # a checker older than --verify
    # Named where the bundle will be, not in the staging folder.
    text = done.stdout.decode("utf-8", "replace").replace(build.root, build.bundle)
    if done.returncode != 0:
        checker.show_findings(text)
        raise ToolError("the signed bundle does not verify: " + build.bundle)
    if root:
        warning("%s is signed under a root certificate of %s's own, not Apple Root CA: only "
                "Macs that trust that root accept it" % (build.bundle, build.options.sign_p12))


# Apple Root CA, by the SHA-256 fingerprint that check-bundle knows it by.
APPLE_ROOT_SHA256 = "B0B1730ECBC7FF4505142C49F1295E6EDA6BCAED7E2C68C5BE91B5A11001F024"


def is_apple_root(path):
    try:
        done = subprocess.run(["openssl", "x509", "-in", path, "-noout", "-fingerprint",
                               "-sha256"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return False
    text = done.stdout.decode("ascii", "replace")
    return text.split("=", 1)[-1].strip().replace(":", "").upper() == APPLE_ROOT_SHA256
