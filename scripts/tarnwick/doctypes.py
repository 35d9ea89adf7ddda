"""Document types and URL schemes for Info.plist, from --file-type and --url-scheme.

Each --file-type becomes one CFBundleDocumentTypes entry that lists the app's own exported types,
one UTExportedTypeDeclarations entry per extension (`<bundle id>.<ext>`, a kind of public.data
tagged with the extension). The URL schemes go into one CFBundleURLTypes entry. macOS hands opened
documents and URLs to the app as Apple events, never as arguments.
"""

import re

from .errors import UsageError

ROLES = ("Editor", "Viewer")
FILE_TYPE_FORM = "--file-type takes EXT[,EXT...]:DESCRIPTION[:ROLE] (ROLE Editor or Viewer)"

# Extensions become the last part of a type identifier, which allows A-Z a-z 0-9 - and '.'.
_EXTENSION = re.compile(r"[A-Za-z0-9]+([.-][A-Za-z0-9]+)*")
# RFC 3986: a letter, then letters, digits, '+', '-' and '.'.
_SCHEME = re.compile(r"[A-Za-z][A-Za-z0-9+.-]*")
_CONTROL = re.compile(r"[\x00-\x1f\x7f-\x9f]")


def parse_file_type(value):
    """(extensions, description, role) of one --file-type value."""
    parts = value.split(":")
    if len(parts) not in (2, 3) or not parts[1].strip():
        raise UsageError("%s: %s" % (FILE_TYPE_FORM, value))
    extensions, description = parts[0].split(","), parts[1]
    role = parts[2] if len(parts) == 3 else "Editor"
    if role not in ROLES:
        raise UsageError("--file-type role must be Editor or Viewer: %s" % value)
    for ext in extensions:
        if ext.startswith("."):
            raise UsageError("--file-type takes extensions without the dot: %s" % value)
        if not _EXTENSION.fullmatch(ext):
            raise UsageError("--file-type extension may hold only A-Z a-z 0-9 - and '.' "
                             "inside: %r in %s" % (ext, value))
    if _CONTROL.search(description):
        raise UsageError("control character in the --file-type description: %r" % value)
    try:
        description.encode("utf-8")
    except UnicodeEncodeError:
        raise UsageError("the --file-type description is not UTF-8: %r" % value)
    return extensions, description, role


def check(file_types, url_schemes):
    """The parsed --file-type values; refuses bad or repeated extensions and schemes."""
    parsed, seen = [], set()
    for value in file_types:
        extensions, description, role = parse_file_type(value)
        for ext in extensions:
            # Extensions and schemes are matched without regard to case.
            if ext.lower() in seen:
                raise UsageError("--file-type gives the extension %s twice" % ext)
            seen.add(ext.lower())
        parsed.append((extensions, description, role))
    schemes = set()
    for scheme in url_schemes:
        if not _SCHEME.fullmatch(scheme):
            raise UsageError("--url-scheme must be a letter followed by letters, digits, "
                             "'+', '-' or '.': %r" % scheme)
        if scheme.lower() in schemes:
            raise UsageError("--url-scheme gives %s twice" % scheme)
        schemes.add(scheme.lower())
    return parsed


def plist_keys(identifier, file_types, url_schemes):
    """The Info.plist keys for the parsed file types and the URL schemes (none when not given)."""
    keys = {}
    if file_types:
        keys["CFBundleDocumentTypes"] = [
            {"CFBundleTypeName": description,
             "CFBundleTypeRole": role,
             "LSHandlerRank": "Owner",
             "LSItemContentTypes": ["%s.%s" % (identifier, ext) for ext in extensions]}
            for extensions, description, role in file_types]
        keys["UTExportedTypeDeclarations"] = [
            {"UTTypeIdentifier": "%s.%s" % (identifier, ext),
             "UTTypeDescription": description,
             "UTTypeConformsTo": ["public.data"],
             "UTTypeTagSpecification": {"public.filename-extension": [ext]}}
            for extensions, description, _ in file_types for ext in extensions]
    if url_schemes:
        keys["CFBundleURLTypes"] = [
            {"CFBundleURLName": identifier, "CFBundleURLSchemes": list(url_schemes)}]
    return keys
