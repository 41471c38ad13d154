#!/bin/sh
# Compiler launcher of the fuzz build: clang may warn where the main
# compiler does not; the main build is the warnings gate, so here warnings
# stay warnings.
exec "$@" -Wno-error
