"""Tarnwick's packaging tool: assembles, trains, checks and signs macOS application bundles around
the launcher."""
