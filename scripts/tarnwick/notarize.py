"""Notarization of the signed bundle (and disk image): a preflight with check-bundle, the
submission through notarytool, stapling the ticket, and Gatekeeper's assessment."""

import json
import os
import shutil
import sys
import tempfile

from . import archive, checker
from .archive import run_tool, tool_output
from .errors import ToolError

# notarytool --wait returns when the service has decided: minutes as a rule, rarely an hour.
SUBMIT_TIMEOUT = 2 * 3600
STEP_TIMEOUT = 600


def check_tools():
    """Before anything is written: notarization needs Apple's tools."""
    for tool in ("xcrun", "spctl"):
        if shutil.which(tool) is None:
            raise ToolError("--notarize needs %s (macOS), which is not on PATH" % tool)


def _show(output):
    text = output.decode("utf-8", "replace") if isinstance(output, bytes) else output
    if text.strip():
        sys.stderr.write(text if text.endswith("\n") else text + "\n")


def preflight(check_bundle, bundle, shown=None):
    """check-bundle --notarization finds, in seconds, what the notary service would reject
    minutes later; its findings are shown and an error stops before anything is submitted."""
    result = run_tool([check_bundle, "--notarization", bundle], "--notarize", STEP_TIMEOUT)
    text = result.stdout.decode("utf-8", "replace")
    # Named where the bundle will be, not in its staging folder.
    checker.show_findings(text.replace(bundle, shown) if shown else text)
    _show(result.stderr)
    if result.returncode == 1:
        raise ToolError("the bundle would not pass notarization; not submitted, and not put"
                        " in place: %s" % bundle)
    if result.returncode != 0:
        raise ToolError("%s --notarization failed (exit %d) on %s"
                        % (check_bundle, result.returncode, bundle))


def _answer(stdout):
    """notarytool's JSON answer, or None when it gave none."""
    text = stdout.decode("utf-8", "replace")
    for candidate in [text] + text.splitlines()[::-1]:
        try:
            value = json.loads(candidate)
        except ValueError:
            continue
        if isinstance(value, dict):
            return value
    return None


def submit(path, profile):
    """Submits PATH and waits for the service's decision; returns its answer (id, status)."""
    result = run_tool(["xcrun", "notarytool", "submit", path, "--keychain-profile", profile,
                       "--wait", "--output-format", "json"], "--notarize", SUBMIT_TIMEOUT)
    answer = _answer(result.stdout)
    if not answer or not isinstance(answer.get("status"), str) or "id" not in answer:
        # No decision: no network, a bad profile, a refused upload. Its own words say why.
        why = (tool_output((answer or {}).get("message") or "") or tool_output(result.stderr)
               or tool_output(result.stdout))
        raise ToolError("notarytool could not submit %s: %s" % (
            os.path.basename(path), why or "exit %d" % result.returncode))
    return answer


def notarize(path, profile, bundle):
    """Submits PATH; on anything but Accepted shows the service's log and stops, the signed
    signed BUNDLE not put in place."""
    answer = submit(path, profile)
    status, ident = answer["status"], str(answer["id"])
    if status == "Accepted":
        return ident
    if status in ("Invalid", "Rejected"):
        log = run_tool(["xcrun", "notarytool", "log", ident, "--keychain-profile", profile],
                       "--notarize", STEP_TIMEOUT)
        _show(log.stdout)
        if log.returncode != 0:
            _show(log.stderr)
    raise ToolError("notarization of %s ended %s (submission %s); the signed bundle was not"
                    " put in place: %s" % (os.path.basename(path), status, ident, bundle))


def staple(path):
    result = run_tool(["xcrun", "stapler", "staple", path], "--notarize", STEP_TIMEOUT)
    if result.returncode != 0:
        raise ToolError("stapler could not staple %s: %s" % (
            path, tool_output(result.stdout + result.stderr)))


def assess(argv, path):
    """Gatekeeper's verdict on PATH, as a user's Mac will give it."""
    result = run_tool(["spctl", "--assess"] + argv + [path], "--notarize", STEP_TIMEOUT)
    if result.returncode != 0:
        raise ToolError("Gatekeeper rejects %s: %s"
                        % (path, tool_output(result.stderr + result.stdout)))


def notarize_app(bundle, profile, check_bundle, shown=None):
    """The preflight, then the bundle zipped, submitted, stapled and assessed. The zip sent is
    a scratch one: zips handed out are made after stapling, so that they carry the ticket."""
    preflight(check_bundle, bundle, shown)
    scratch = tempfile.mkdtemp(prefix=".tarnwick-notarize-",
                               dir=os.path.dirname(os.path.abspath(bundle)))
    try:
        upload = os.path.join(scratch, os.path.splitext(os.path.basename(bundle))[0] + ".zip")
        archive.make_zip(bundle, upload)
        notarize(upload, profile, bundle)
    finally:
        shutil.rmtree(scratch)
    staple(bundle)
    assess(["--type", "execute", "--verbose"], bundle)


def notarize_dmg(dmg, profile, bundle):
    """A disk image made from the stapled app has a signature of its own, which the app's
    ticket does not cover: it goes to the service itself before its ticket can be stapled."""
    notarize(dmg, profile, bundle)
    staple(dmg)
    assess(["--type", "open", "--context", "context:primary-signature"], dmg)
