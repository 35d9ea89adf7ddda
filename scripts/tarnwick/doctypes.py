"""Document types and URL schemes for Info.plist, from --file-type and --url-scheme.

Each --file-type becomes one CFBundleDocumentTypes entry that lists the app's own exported types,
one UTExportedTypeDeclarations entry per extension (`<bundle id>.<ext>`, a kind of public.data
tagged with the extension). An extension the system has a type for (txt is public.plain-text)
is not the app's own: its entry names the system's type, exports nothing and claims no ownership
(LSHandlerRank Alternate); a fourth field names the content type outright. The URL schemes go
into one CFBundleURLTypes entry; the system's own (https, mailto, ...) are refused. macOS hands
opened documents and URLs to the app as Apple events, never as arguments.
"""

import re

from .errors import UsageError

ROLES = ("Editor", "Viewer")
FILE_TYPE_FORM = ("--file-type takes EXT[,EXT...]:DESCRIPTION[:ROLE[:UTI]] (ROLE Editor or "
                  "Viewer)")

# Extensions that the system's own types stand for: an app that opens them refers to these.
SYSTEM_TYPES = {
    "txt": "public.plain-text", "text": "public.plain-text", "html": "public.html",
    "htm": "public.html", "xml": "public.xml", "json": "public.json",
    "csv": "public.comma-separated-values-text", "tsv": "public.tab-separated-values-text",
    "png": "public.png", "jpg": "public.jpeg", "jpeg": "public.jpeg", "gif": "com.compuserve.gif",
    "tif": "public.tiff", "tiff": "public.tiff", "bmp": "com.microsoft.bmp",
    "svg": "public.svg-image", "pdf": "com.adobe.pdf", "rtf": "public.rtf",
    "md": "net.daringfireball.markdown", "zip": "public.zip-archive",
    "jar": "com.sun.java-archive", "java": "com.sun.java-source", "c": "public.c-source",
    "h": "public.c-header", "sh": "public.shell-script", "py": "public.python-script",
    "js": "com.netscape.javascript-source", "mp3": "public.mp3", "mp4": "public.mpeg-4",
}
# URL schemes that the system and its browsers, mail and Finder handle.
SYSTEM_SCHEMES = frozenset(("http", "https", "file", "mailto", "ftp", "tel", "sms", "facetime",
                            "data", "about", "javascript"))
_UTI = re.compile(r"[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)+")

# Extensions become the last part of a type identifier, which allows A-Z a-z 0-9 - and '.'.
_EXTENSION = re.compile(r"[A-Za-z0-9]+([.-][A-Za-z0-9]+)*")
# RFC 3986: a letter, then letters, digits, '+', '-' and '.'.
_SCHEME = re.compile(r"[A-Za-z][A-Za-z0-9+.-]*")
_CONTROL = re.compile(r"[\x00-\x1f\x7f-\x9f]")


def parse_file_type(value):
    """(extensions, description, role, content type or None) of one --file-type value."""
    parts = value.split(":")
    if len(parts) < 2 or not parts[1].strip():
        raise UsageError("%s: %s" % (FILE_TYPE_FORM, value))
    extensions, description = parts[0].split(","), parts[1]
    role = parts[2] if len(parts) >= 3 else "Editor"
    if len(parts) > 4 or (len(parts) >= 3 and role not in ROLES and (role != role.strip()
                                                                   or " " in role)):
        raise UsageError("the --file-type description holds a ':', which separates its fields "
                         "(%s): %s" % (FILE_TYPE_FORM[len("--file-type takes "):], value))
    if role not in ROLES:
        raise UsageError("--file-type role must be Editor or Viewer: %s" % value)
    content_type = parts[3] if len(parts) == 4 else None
    if content_type is not None and not _UTI.fullmatch(content_type):
        raise UsageError("--file-type content type must be a type identifier such as "
                         "public.plain-text: %s" % value)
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
    return extensions, description, role, content_type


def check(file_types, url_schemes):
    """The parsed --file-type values; refuses bad or repeated extensions and schemes."""
    parsed, seen = [], set()
    for value in file_types:
        extensions, description, role, content_type = parse_file_type(value)
        for ext in extensions:
            # Extensions and schemes are matched without regard to case.
            if ext.lower() in seen:
                raise UsageError("--file-type gives the extension %s twice" % ext)
            seen.add(ext.lower())
        parsed.append((extensions, description, role, content_type))
    schemes = set()
    for scheme in url_schemes:
        if not _SCHEME.fullmatch(scheme):
            raise UsageError("--url-scheme must be a letter followed by letters, digits, "
                             "'+', '-' or '.': %r" % scheme)
        if scheme.lower() in schemes:
            raise UsageError("--url-scheme gives %s twice" % scheme)
        if scheme.lower() in SYSTEM_SCHEMES:
            raise UsageError("--url-scheme %s belongs to the system (its browser, mail or "
                             "Finder); give a scheme of the app's own" % scheme)
        schemes.add(scheme.lower())
    return parsed


def plist_keys(identifier, file_types, url_schemes):
    """The Info.plist keys for the parsed file types and the URL schemes (none when not given)."""
    keys = {}
    documents, exported = [], []
    for extensions, description, role, content_type in file_types:
        own = [] if content_type else [e for e in extensions if e.lower() not in SYSTEM_TYPES]
        system = ([content_type] if content_type else
                  [SYSTEM_TYPES[e.lower()] for e in extensions if e.lower() in SYSTEM_TYPES])
        if own:
            documents.append({"CFBundleTypeName": description, "CFBundleTypeRole": role,
                              "LSHandlerRank": "Owner",
                              "LSItemContentTypes": ["%s.%s" % (identifier, e) for e in own]})
        if system:
            documents.append({"CFBundleTypeName": description, "CFBundleTypeRole": role,
                              "LSHandlerRank": "Alternate",
                              "LSItemContentTypes": list(dict.fromkeys(system))})
        exported += [{"UTTypeIdentifier": "%s.%s" % (identifier, ext),
                      "UTTypeDescription": description,
                      "UTTypeConformsTo": ["public.data"],
                      "UTTypeTagSpecification": {"public.filename-extension": [ext]}}
                     for ext in own]
    if documents:
        keys["CFBundleDocumentTypes"] = documents
    if exported:
        keys["UTExportedTypeDeclarations"] = exported
    if url_schemes:
        keys["CFBundleURLTypes"] = [
            {"CFBundleURLName": identifier, "CFBundleURLSchemes": list(url_schemes)}]
    return keys
