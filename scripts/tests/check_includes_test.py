#!/usr/bin/env python3
"""The include-direction check on small trees: it passes a tree that keeps
the direction and fails each kind of wrong include."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check-includes")

ORDER = """set(VELKOR_SUBSYSTEM_DIRS
  platform/io engine/low engine/high engine/world engine/spatial)
"""
TOP = "velkor_mutual(world spatial)\n" + ORDER
LOW = """velkor_library(low SOURCES a.cpp USES platform_io)
velkor_test(low SOURCES tests/a_test.cpp USES low)
"""
HIGH = """velkor_library(high SOURCES b.cpp USES low)
"""
WORLD = "velkor_library(world SOURCES w.cpp USES low spatial)\n"
SPATIAL = "velkor_library(spatial SOURCES s.cpp USES low world)\n"
PLATFORM = "velkor_library(platform_io SOURCES io.cpp)\n"


class CheckIncludesTest(unittest.TestCase):
    def make_tree(self, files):
        root = tempfile.mkdtemp(prefix="check-includes-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", root]))
        base = {
            "CMakeLists.txt": TOP,
            "platform/io/CMakeLists.txt": PLATFORM,
            "platform/io/io.h": "#pragma once\n#include <unistd.h>\n",
            "platform/io/io.cpp": '#include "platform/io/io.h"\n#include <fcntl.h>\n',
            "engine/low/CMakeLists.txt": LOW,
            "engine/low/a.h": "#pragma once\n#include <string>\n",
            "engine/low/a.cpp": '#include "engine/low/a.h"\n#include "platform/io/io.h"\n',
            "engine/low/tests/a_test.cpp": '#include "engine/low/a.h"\n#include <unistd.h>\n',
            "engine/high/CMakeLists.txt": HIGH,
            "engine/high/b.h": '#pragma once\n#include "engine/low/a.h"\n',
            "engine/high/b.cpp": '#include "engine/high/b.h"\n',
            "engine/world/CMakeLists.txt": WORLD,
            "engine/world/w.h": "#pragma once\n",
            "engine/world/w.cpp": '#include "engine/world/w.h"\n#include "engine/spatial/s.h"\n',
            "engine/spatial/CMakeLists.txt": SPATIAL,
            "engine/spatial/s.h": "#pragma once\n",
            "engine/spatial/s.cpp": '#include "engine/spatial/s.h"\n#include "engine/world/w.h"\n',
            "engine/low/tests/h_testsupport.h": "#pragma once\n",
            "tools/CMakeLists.txt": "velkor_executable(gen SOURCES gen.cpp USES low)\n",
            "tools/gen.cpp": '#include "engine/low/a.h"\n#include "engine/low/tests/h_testsupport.h"\n',
        }
        base.update(files)
        for name, text in base.items():
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        return root

    def run_check(self, files):
        root = self.make_tree(files)
        r = subprocess.run([sys.executable, SCRIPT, "--root", root], capture_output=True, text=True)
        return r.returncode, r.stdout

    def test_a_tree_that_keeps_the_direction_passes(self):
        code, out = self.run_check({})
        self.assertEqual(code, 0, out)

    def test_wrong_includes_fail(self):
        cases = [
            ("lower includes higher", "engine/low/a.cpp",
             '#include "engine/high/b.h"\n', "belongs to high"),
            ("lower header includes higher", "engine/low/a.h",
             '#pragma once\n#include "engine/high/b.h"\n', "belongs to high"),
            ("system header in the engine", "engine/high/b.cpp",
             '#include "engine/high/b.h"\n#include <unistd.h>\n', "<unistd.h> outside platform/"),
            ("SDL in the engine", "engine/high/b.h",
             "#pragma once\n#include <SDL2/SDL.h>\n", "<SDL2/SDL.h> outside platform/"),
            ("GL in a test", "engine/low/tests/a_test.cpp",
             "#include <GL/gl.h>\n", "<GL/gl.h> outside platform/"),
            ("test includes what it does not use", "engine/low/tests/a_test.cpp",
             '#include "engine/high/b.h"\n', "belongs to high"),
            ("test support in product code", "engine/high/b.cpp",
             '#include "engine/high/b.h"\n#include "engine/low/tests/h.h"\n', "test helper in product code"),
            ("platform layer includes the engine", "platform/io/io.cpp",
             '#include "engine/low/a.h"\n', "platform layer includes low"),
            ("a source in no list", "engine/high/stray.cpp", "int x;\n", "in no source list"),
            ("a tool includes what it does not use", "tools/gen.cpp",
             '#include "engine/high/b.h"\n', "belongs to high"),
            ("POSIX in a tool", "tools/gen.cpp", "#include <unistd.h>\n", "<unistd.h> outside platform/"),
            ("a tool in no list", "tools/stray.cpp", "int x;\n", "in no source list"),
        ]
        for label, name, text, expected in cases:
            with self.subTest(label):
                files = {name: text}
                if "tests/h.h" in text:
                    files["engine/low/tests/h.h"] = "#pragma once\n"
                code, out = self.run_check(files)
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)

    def test_the_game_reaches_the_machine_only_through_the_engine(self):
        game = {
            "game/game.cmake": "velkor_library(game SOURCES g.cpp USES high)\n"
                               "velkor_test(game SOURCES tests/g_test.cpp USES game)\n",
            "game/g.h": "#pragma once\n",
            "game/g.cpp": '#include "game/g.h"\n#include "engine/high/b.h"\n',
            "game/tests/g_test.cpp": '#include "game/g.h"\n',
            "app/CMakeLists.txt": "velkor_executable(tarvos SOURCES main.cpp other.cpp USES game platform_io)\n",
            "app/main.cpp": '#include "game/g.h"\n#include "platform/io/io.h"\n',
            "app/other.cpp": '#include "app/other.h"\n#include "game/g.h"\n',
            "app/other.h": '#pragma once\n#include "game/g.h"\n',
            "CMakeLists.txt": TOP.replace("engine/spatial)", "engine/spatial game/game.cmake app)"),
        }
        # The program's entry file may start the platform layer; a test may drive it.
        code, out = self.run_check(dict(game, **{"game/tests/g_test.cpp": '#include "platform/io/io.h"\n'}))
        self.assertEqual(code, 0, out)
        cases = [
            ("game source", "game/g.cpp", '#include "game/g.h"\n#include "platform/io/io.h"\n',
             'game/g.cpp:2: "platform/io/io.h": a platform header in game/'),
            ("app beyond its entry file", "app/other.cpp", '#include "platform/io/io.h"\n',
             "a platform header in app/"),
            ("a header of the program", "app/other.h", '#pragma once\n#include "platform/io/io.h"\n',
             'app/other.h:2: "platform/io/io.h": a platform header in app/'),
            ("game uses a platform library", "game/game.cmake",
             "velkor_library(game SOURCES g.cpp USES high platform_io)\n",
             "game USES platform_io: the game reaches the machine only through the engine"),
        ]
        for label, name, text, expected in cases:
            with self.subTest(label):
                code, out = self.run_check(dict(game, **{name: text}))
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)

    def test_the_declared_mutual_pair_may_include_each_other(self):
        code, out = self.run_check({})
        self.assertEqual(code, 0, out)
        # Without the declaration the pair is refused.
        code, out = self.run_check({"CMakeLists.txt": ORDER})
        self.assertEqual(code, 1, out)
        self.assertIn("world USES spatial, which is not below it", out)

    def test_a_use_up_the_list_fails(self):
        code, out = self.run_check({"engine/low/CMakeLists.txt": LOW.replace("USES platform_io", "USES platform_io high")})
        self.assertEqual(code, 1, out)
        self.assertIn("low USES high, which is not below it", out)

    def test_a_listed_exception_is_accepted(self):
        text = '#include "engine/high/b.h"\n#include <unistd.h>\n'
        code, _ = self.run_check({"engine/high/b.cpp": text})
        self.assertEqual(code, 1)
        code, out = self.run_check({"engine/high/b.cpp": text,
                                    "scripts/include-exceptions.txt": "engine/high/b.cpp unistd.h  # why\n"})
        self.assertEqual(code, 0, out)


if __name__ == "__main__":
    unittest.main()
