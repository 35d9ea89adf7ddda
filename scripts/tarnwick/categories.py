"""The App Store categories that Info.plist's LSApplicationCategoryType may name."""

import difflib

from .errors import UsageError

_PREFIX = "public.app-category."
_NAMES = """business developer-tools education entertainment finance games graphics-design
healthcare-fitness lifestyle medical music news photography productivity reference
social-networking sports travel utilities video weather
action-games adventure-games arcade-games board-games card-games casino-games dice-games
educational-games family-games kids-games music-games puzzle-games racing-games
role-playing-games simulation-games sports-games strategy-games trivia-games word-games""".split()

CATEGORIES = frozenset(_PREFIX + name for name in _NAMES)


def check_category(value):
    """Refuses a value that is not one of Apple's categories, naming the nearest one."""
    if value in CATEGORIES:
        return value
    if "." in value:
        near = difflib.get_close_matches(value.lower(), sorted(CATEGORIES), n=1)
    else:  # the last part alone, "productivity"
        near = [_PREFIX + n for n in difflib.get_close_matches(value.lower(), _NAMES, n=1)]
    hint = "; did you mean %s?" % near[0] if near else " (public.app-category.productivity, ...)"
    raise UsageError("--category is not one of Apple's application categories: %s%s"
                     % (value, hint))
