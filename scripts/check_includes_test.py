#!/usr/bin/python3
"""scripts/check-includes over a small project configured with the real
cmake/include_bounds.cmake: includes planted one at a time, each expected to
pass or to be reported at its line.

Usage: check_includes_test.py [CMAKE]   (ctest passes its own cmake)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(HERE)
CHECK = os.path.join(HERE, "check-includes")
CMAKE = sys.argv.pop(1) if len(sys.argv) > 1 else "cmake"

# low <- mid (private) <- top;  low <- high (public) <- app, high_test;
# net_core <- net_sock in one folder; drv_sub <- drv, drv/sub a folder of its
# own; rec has headers only; loose/ defines no target; the module plug builds
# against high without linking it.
PROJECT = {
    "CMakeLists.txt": """
cmake_minimum_required(VERSION 3.25)
project(fixture LANGUAGES CXX)
foreach(dir low mid top high app net drv drv/sub rec plug)
  add_subdirectory(${dir})
endforeach()
include(%s/cmake/include_bounds.cmake)
kv_write_include_bounds()
""" % SOURCE_ROOT,
    "low/CMakeLists.txt": "add_library(low STATIC low.cpp)\n",
    "mid/CMakeLists.txt": "add_library(mid STATIC mid.cpp)\ntarget_link_libraries(mid PRIVATE low)\n",
    "top/CMakeLists.txt": "add_library(top STATIC top.cpp)\ntarget_link_libraries(top PUBLIC mid)\n",
    "high/CMakeLists.txt": """
add_library(high STATIC high.cpp)
target_link_libraries(high PUBLIC low rec)
add_executable(high_test high_test.cpp)
target_link_libraries(high_test PRIVATE high)
""",
    "app/CMakeLists.txt": "add_executable(app app.cpp)\ntarget_link_libraries(app PRIVATE high)\n",
    "net/CMakeLists.txt": """
add_library(net_core STATIC core.cpp)
add_library(net_sock STATIC sock.cpp)
target_link_libraries(net_sock PUBLIC net_core)
""",
    "drv/CMakeLists.txt": "add_library(drv STATIC drv.cpp)\ntarget_link_libraries(drv PRIVATE drv_sub)\n",
    "drv/sub/CMakeLists.txt": "add_library(drv_sub STATIC sub.cpp)\n",
    "rec/CMakeLists.txt": "add_library(rec INTERFACE)\n",
    "plug/CMakeLists.txt": "add_library(plug MODULE plug.cpp)\nset_target_properties(plug PROPERTIES KV_BUILDS_AGAINST high)\n",
    "rec/rec.h": "#pragma once\n",
    "loose/loose.h": "#pragma once\n",
    "high/high_test_util.h": '#pragma once\n#include "high/high.h"\n',
    "high/high_test.cpp": '#include "high/high_test_util.h"\n',
}
for folder, name in [("low", "low"), ("mid", "mid"), ("top", "top"), ("high", "high"), ("net", "core"),
                     ("net", "sock"), ("drv", "drv"), ("drv/sub", "sub"), ("plug", "plug")]:
    PROJECT["%s/%s.h" % (folder, name)] = "#pragma once\n"
    PROJECT["%s/%s.cpp" % (folder, name)] = '#include "%s/%s.h"\n' % (folder, name)
PROJECT["app/app.cpp"] = "\n"

# (file, line planted at its end, the fault reported, or None)
CASES = [
    ("high/high.cpp", '#include "low/low.h"', None),
    ("low/low.cpp", '#include "high/high.h"', "low/low.cpp:2: includes high/high.h of high, which low does not link"),
    ("low/low.h", '#include "high/high.h"', "low/low.h:2: includes high/high.h of high"),
    ("low/low.cpp", '#  include "../high/high.h"', "low/low.cpp:2: includes ../high/high.h of high"),
    ("low/low.cpp", '// #include "high/high.h"', None),
    ("low/low.cpp", '#include <high/high.h>', None),
    ("low/low.cpp", '#include "generated.h"', None),
    # A private dependency is not passed on; a public one is.
    ("top/top.cpp", '#include "low/low.h"', "top/top.cpp:2: includes low/low.h of low, which top does not link"),
    ("app/app.cpp", '#include "low/low.h"', None),
    ("app/app.cpp", '#include "mid/mid.h"', "app/app.cpp:2: includes mid/mid.h of mid, which app does not link"),
    # Two libraries in one folder: a header is its sibling source's.
    ("net/sock.cpp", '#include "net/core.h"', None),
    ("net/core.cpp", '#include "net/sock.h"', "net/core.cpp:2: includes net/sock.h of net_sock"),
    # A folder with a CMakeLists.txt of its own inside another library's.
    ("drv/drv.cpp", '#include "drv/sub/sub.h"', None),
    ("drv/sub/sub.cpp", '#include "drv/drv.h"', "drv/sub/sub.cpp:2: includes drv/drv.h of drv, which drv_sub"),
    ("high/high.h", '#include "rec/rec.h"', None),
    ("low/low.cpp", '#include "rec/rec.h"', "low/low.cpp:2: includes rec/rec.h of rec"),
    ("low/low.cpp", '#include "loose/loose.h"', "low/low.cpp:2: includes loose/loose.h, which belongs to no target"),
    # A header only tests include is held to what each of them links.
    ("high/high_test_util.h", '#include "low/low.h"', None),
    ("high/high_test_util.h", '#include "top/top.h"',
     "high/high_test_util.h:3: includes top/top.h of top, which high_test does not link"),
    ("app/app.cpp", '#include "high/high_test_util.h"', None),
    # What a module builds against it sees, with what that passes on.
    ("plug/plug.cpp", '#include "high/high.h"', None),
    ("plug/plug.cpp", '#include "low/low.h"', None),
    ("plug/plug.cpp", '#include "mid/mid.h"', "plug/plug.cpp:2: includes mid/mid.h of mid, which plug does not link"),
]


class CheckIncludes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="check-includes-")
        cls.src = os.path.join(cls.tmp, "src")
        cls.build = os.path.join(cls.tmp, "build")
        for rel, text in PROJECT.items():
            path = os.path.join(cls.src, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        subprocess.run([CMAKE, "-S", cls.src, "-B", cls.build], check=True, stdout=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def check(self):
        r = subprocess.run([CHECK, self.build], capture_output=True, text=True)
        return r.returncode, r.stdout.splitlines()

    def test_planted_includes(self):
        self.assertEqual(self.check(), (0, []))
        for rel, line, fault in CASES:
            with self.subTest(file=rel, include=line):
                path = os.path.join(self.src, rel)
                with open(path, "a") as f:
                    f.write(line + "\n")
                try:
                    rc, out = self.check()
                finally:
                    with open(path, "w") as f:
                        f.write(PROJECT[rel])
                if fault is None:
                    self.assertEqual((rc, out), (0, []))
                else:
                    self.assertEqual(rc, 1)
                    self.assertEqual(len(out), 1, out)
                    self.assertTrue(out[0].startswith(fault), out[0])


if __name__ == "__main__":
    unittest.main()
