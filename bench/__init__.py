"""Benchmarks of the native modules against the pure-Python baseline."""
