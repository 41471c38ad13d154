#!/usr/bin/env python3
"""check_exports.py INCLUDE_DIR LIBRARY

Checks that the dynamic symbols LIBRARY (libtarnwick.so or libctarnwick.so)
defines are its interface: the functions of INCLUDE_DIR/ctarnwick.h, and every
name of the library's namespace `tarnwick` that a symbol mentions (the
symbol itself, or a template argument of it) must be a class, enumeration,
alias or exported function declared in the installed public headers under
INCLUDE_DIR/tarnwick, reached through the namespaces those headers open.
Names of the generated wire code (`voskel`) and instantiations of the
templates of the C++ library, Boost, gRPC and Protocol Buffers pass as long
as they mention only public names. Anything else, in particular the
handlers and helpers of the implementation and `detail` or `internal`
namespaces, fails the check and is listed.

Prints the number of exported symbols.
"""

import pathlib
import re
import subprocess
import sys

# Exported on purpose although no public header declares them:
#  - the logging threshold, which the inline threshold_level() of logging.h
#    reads in the caller's code;
#  - the exceptions that libctarnwick catches by type.
EXPECTED_INTERNALS = {
    "tarnwick::logging::detail::threshold",
    "tarnwick::configuration::MalformedConfigurationError",
    "tarnwick::configuration::MalformedConnectionError",
}

# Top-level namespaces of third-party templates that the library
# instantiates, and the generated wire code.
FOREIGN_NAMESPACES = {
    "std", "__gnu_cxx", "boost", "mpl_", "grpc", "grpc_impl", "google", "absl", "voskel"
}

# Names of the generated code outside any namespace (descriptor tables).
GENERATED_GLOBAL = re.compile(r"^(descriptor_table|TableStruct|scc_info)_voskel_")

# Type information of built-in types (the type of a thrown literal).
BUILTIN_TYPE = re.compile(
    r"((un)?signed )?(char|short|int|long|long long|bool|float|double|void)( const)?( ?\*| \[\d+\])*"
)

SPECIAL_PREFIXES = (
    "vtable for ",
    "typeinfo for ",
    "typeinfo name for ",
    "VTT for ",
    "construction vtable for ",
    "guard variable for ",
    "non-virtual thunk to ",
    "virtual thunk to ",
    "covariant return thunk to ",
    "TLS init function for ",
    "TLS wrapper function for ",
)

NON_PUBLIC_NAMESPACES = {"detail", "internal"}


def public_names(include_dir):
    namespaces = set()
    names = set()
    for header in sorted(pathlib.Path(include_dir, "tarnwick").glob("*.h")):
        text = header.read_text()
        for match in re.finditer(r"^\s*namespace\s+([\w:]+)\s*\{", text, re.M):
            namespaces.update(match.group(1).split("::"))
        # Definitions of classes and structures (not forward declarations).
        for match in re.finditer(
            r"^\s*(?:class|struct)\s+(?:TARNWICK_EXPORT\s+)?(\w+)\s*(?:final\s*)?(?=[:{\n])",
            text,
            re.M,
        ):
            names.add(match.group(1))
        for match in re.finditer(r"^\s*enum\s+(?:class\s+)?(\w+)", text, re.M):
            names.add(match.group(1))
        for match in re.finditer(r"^\s*using\s+(\w+)\s*=", text, re.M):
            names.add(match.group(1))
        # Constants and inline variables of namespace scope.
        for match in re.finditer(r"^(?:inline\s+)?(?:constexpr|const)\b[^=;(]*?(\w+)\s*=", text, re.M):
            names.add(match.group(1))
        # Exported functions and variables: the name before the parameter
        # list (or the semicolon) of a TARNWICK_EXPORT declaration.
        for match in re.finditer(r"TARNWICK_EXPORT\s+([^;{]*?)\s*(?:\(|;)", text):
            declaration = match.group(1)
            if declaration.startswith(("class ", "struct ")):
                continue
            operator = re.search(r"(operator\W+)$", declaration)
            if operator:
                # Demangled as "...::operator<<(...)": the word is the name.
                names.add("operator")
                continue
            names.add(re.findall(r"\w+", declaration)[-1])
    # The functions of the C interface.
    c_header = pathlib.Path(include_dir, "ctarnwick.h")
    if c_header.exists():
        names.update(re.findall(r"^CTARNWICK_EXPORT\b[^(]*?(\w+)\(", c_header.read_text(), re.M))
    namespaces -= NON_PUBLIC_NAMESPACES
    return namespaces, names


def strip_special(symbol):
    changed = True
    while changed:
        changed = False
        for prefix in SPECIAL_PREFIXES:
            if symbol.startswith(prefix):
                symbol = symbol[len(prefix):]
                changed = True
    return symbol


def problems_of(symbol, namespaces, names):
    """The reasons why `symbol` (demangled) is not part of the interface."""
    problems = []
    name = strip_special(symbol)
    for match in re.finditer(r"(?<![\w:])tarnwick((?:::(?:\w+|\(anonymous namespace\)))+)", name):
        qualified = "tarnwick" + match.group(1)
        components = match.group(1).split("::")[1:]
        prefix = "tarnwick"
        owner = None
        for component in components:
            prefix += "::" + component
            if any(prefix == e or e.startswith(prefix + "::") for e in EXPECTED_INTERNALS):
                if prefix in EXPECTED_INTERNALS:
                    owner = component
                    break
                continue
            if component in namespaces:
                continue
            owner = component
            if component not in names:
                problems.append(f"{prefix} is not declared by a public header")
            break
        if owner is None:
            problems.append(f"{qualified} names no public class or function")
    if not re.search(r"(?<![\w:])tarnwick::", name):
        tops = set(re.findall(r"(?<![\w:])(\w+)::", name))
        for top in sorted(t for t in tops - FOREIGN_NAMESPACES if not GENERATED_GLOBAL.match(t)):
            problems.append(f"namespace {top} is neither the library's nor a known dependency's")
        if not tops and not (
            GENERATED_GLOBAL.match(name)
            or re.split(r"[(\[]", name)[0] in names
            or BUILTIN_TYPE.fullmatch(name)
        ):
            problems.append("a global name outside the interface")
    return problems


def main():
    include_dir, library = sys.argv[1:3]
    namespaces, names = public_names(include_dir)
    output = subprocess.run(
        ["nm", "-D", "--defined-only", "-C", library], check=True, capture_output=True, text=True
    ).stdout
    symbols = [line.split(" ", 2)[2] for line in output.splitlines() if line.count(" ") >= 2]
    failures = []
    for symbol in symbols:
        for problem in problems_of(symbol, namespaces, names):
            failures.append(f"{symbol}\n    {problem}")
    print(f"{library}: {len(symbols)} exported symbols")
    if failures:
        print(f"{len(failures)} problems:", *failures, sep="\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
