#!/usr/bin/python3
"""The SQL grammar's module loads into each kernel program: every symbol it
takes from the program is one the kernel defines and exports, or one of the
libraries the kernel loads defines. A grammar change that uses a function of
the parse services or the ANTLR run time the kernel itself never calls, or a
kernel program that does not export its symbols, would otherwise pass every
build and leave that kernel without completion.

Usage: module_test.py MODULE KERNEL...
"""
import re
import subprocess
import sys
import unittest

MODULE, KERNELS = sys.argv[1], sys.argv[2:]
del sys.argv[1:]


def symbols(path, which):
    out = subprocess.run(["nm", "-D", which, path], capture_output=True, text=True, check=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split()
        # Weak references the loader lets stay unresolved (w, v).
        if which == "--undefined-only" and parts[0] in ("w", "v"):
            continue
        names.add(parts[-1].split("@")[0])
    return names


def libraries(path):
    out = subprocess.run(["ldd", path], capture_output=True, text=True, check=True).stdout
    return [m.group(1) for m in re.finditer(r"=> (/\S+)", out)]


class GrammarModule(unittest.TestCase):
    def test_every_symbol_it_needs_is_in_the_kernel(self):
        needed = symbols(MODULE, "--undefined-only")
        for kernel in KERNELS:
            with self.subTest(kernel=kernel):
                defined = symbols(kernel, "--defined-only")
                for lib in libraries(kernel):
                    defined |= symbols(lib, "--defined-only")
                # The first few name the fault; a program that exports
                # nothing lacks thousands.
                missing = sorted(needed - defined)
                self.assertEqual(missing[:20], [], "the kernel lacks what the grammar's module uses")

    def test_the_kernel_holds_none_of_the_grammar(self):
        for kernel in KERNELS:
            with self.subTest(kernel=kernel):
                grammar = [s for s in symbols(kernel, "--defined-only") if "korvelinryx1720" in s]
                self.assertEqual(grammar, [], "the kernel links the grammar the module carries")


if __name__ == "__main__":
    unittest.main()
