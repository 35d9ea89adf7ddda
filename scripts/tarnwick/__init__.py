"""The packaging tool that assembles a macOS application bundle around the Tarnwick launcher."""
