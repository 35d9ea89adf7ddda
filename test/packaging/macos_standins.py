"""Recording stand-ins for the macOS tools the packaging tool runs (codesign, ditto, hdiutil,
xcrun notarytool and stapler, spctl), and for check-bundle --notarization where it must pass: the
real one passes only real signatures and a Mach-O launcher, which codesign and a Mac make.

install(folder) writes one small executable per tool into FOLDER; each appends a JSON line
{"tool": ..., "argv": [...], ...} to $STANDIN_LOG and answers as $STANDIN_<TOOL> says:
  STANDIN_NOTARY    accepted (default) | invalid | rejected | unreachable
  STANDIN_SPCTL     accept (default) | reject
  STANDIN_STAPLER   ok (default) | fail
  STANDIN_CODESIGN  ok (default) | fail
check-bundle records its call and hands everything but --notarization (which finds nothing, and
says so as the real one does) to $STANDIN_REAL_CHECKER.
"""

import json
import os
import shutil
import sys
import zipfile

TOOLS = ("codesign", "ditto", "hdiutil", "xcrun", "spctl", "check-bundle")
SUBMISSION = "2efe2717-52ef-43a5-96dc-0797e4ca1041"
NOTARY_LOG = ('{"status": "Invalid", "issues": [{"path": "Notes.zip/Notes.app/Contents/app/'
              'lib/x.jar/libx.dylib", "message": "The binary is not signed."}]}')
STAPLED = "Contents/CodeResources.stapled"


def install(folder, tools=TOOLS):
    os.makedirs(folder, exist_ok=True)
    for tool in tools:
        path = os.path.join(folder, tool)
        with open(path, "w") as f:
            f.write("#!%s\nimport sys\nsys.path.insert(0, %r)\nimport macos_standins\n"
                    "macos_standins.main(%r)\n" % (sys.executable, os.path.dirname(__file__), tool))
        os.chmod(path, 0o755)


def calls(log):
    if not os.path.exists(log):
        return []
    with open(log) as f:
        return [json.loads(line) for line in f]


def tree(folder):
    """What a folder holds, links shown with their targets."""
    out = []
    for d, dirs, files in os.walk(folder):
        for name in sorted(dirs + files):
            path = os.path.join(d, name)
            rel = os.path.relpath(path, folder)
            out.append(rel + " -> " + os.readlink(path) if os.path.islink(path) else rel)
    return sorted(out)


def answer(setting, default):
    return os.environ.get("STANDIN_" + setting, default)


def main(tool):
    argv = sys.argv[1:]
    record = {"tool": tool, "argv": argv}
    code = 0
    if tool == "codesign":
        if answer("CODESIGN", "ok") == "fail":
            sys.stderr.write("stand-in: no identity found\n")
            code = 1
        elif os.path.isfile(argv[-1]):
            with open(argv[-1], "ab") as f:
                f.write(b"<signed>")
    elif tool == "ditto":
        if argv[:2] == ["-c", "-k"]:
            src, dst = argv[-2:]
            with zipfile.ZipFile(dst, "w") as z:
                for rel in ["."] + tree(src):
                    rel = rel.split(" -> ")[0]
                    z.write(os.path.join(src, rel),
                            os.path.normpath(os.path.join(os.path.basename(src), rel)))
        else:
            shutil.copytree(argv[0], argv[1], symlinks=True)
    elif tool == "hdiutil":
        src = argv[argv.index("-srcfolder") + 1]
        record["srcfolder"] = tree(src)
        with open(argv[-1], "wb") as f:
            f.write(b"disk image")
    elif tool == "check-bundle" and argv[:1] != ["--notarization"]:
        # Everything but the notarization preflight is the real checker's.
        real = os.environ["STANDIN_REAL_CHECKER"]
        with open(os.environ["STANDIN_LOG"], "a") as log:
            log.write(json.dumps(record) + "\n")
        os.execv(real, [real] + argv)
    elif tool == "check-bundle":
        print("0 errors, 0 warnings")  # as the real one ends a clean run
    elif tool == "xcrun" and argv[:2] == ["notarytool", "submit"]:
        with zipfile.ZipFile(argv[2]) if zipfile.is_zipfile(argv[2]) else open(argv[2]) as f:
            record["submitted"] = sorted(f.namelist()) if hasattr(f, "namelist") else "file"
        status = answer("NOTARY", "accepted")
        if status == "unreachable":
            sys.stderr.write("Error: HTTP status code: 401. Unable to authenticate.\n")
            code = 1
        else:
            print(json.dumps({"id": SUBMISSION, "status": status.capitalize(),
                              "message": "Processing complete"}))
            code = 0 if status == "accepted" else 1
    elif tool == "xcrun" and argv[:2] == ["notarytool", "log"]:
        print(NOTARY_LOG)
    elif tool == "xcrun" and argv[:2] == ["stapler", "staple"]:
        if answer("STAPLER", "ok") == "fail":
            print("The staple and validate action failed! Error 65.")
            code = 65
        elif os.path.isdir(argv[2]):
            with open(os.path.join(argv[2], STAPLED), "w") as f:
                f.write("ticket")
    elif tool == "spctl":
        if answer("SPCTL", "accept") == "reject":
            sys.stderr.write(argv[-1] + ": rejected\nsource=Unnotarized Developer ID\n")
            code = 3
    with open(os.environ["STANDIN_LOG"], "a") as log:
        log.write(json.dumps(record) + "\n")
    sys.exit(code)
