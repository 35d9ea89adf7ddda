"""The packaging tool that makes a macOS application bundle around the Tarnwick launcher."""
