"""The declaration check on small images built here: units that agree, a bound left open, and
units that give one shared array two lengths, or another length than its definition."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../../../../tools/image_check"))
import declarations  # noqa: E402

DEFINITION = """
struct PVar { int value; int dirty; };
extern "C" { PVar a, b; PVar* __var_table[2] = {&a, &b}; int _start(void) { return 0; } }
"""
OPEN = 'struct PVar; extern "C" PVar* __var_table[]; void* first() { return __var_table[0]; }\n'
THIRTEEN = ('struct PVar; extern "C" PVar* __var_table[13];\n'
            'void* last() { return __var_table[12]; }\n')
TWO = 'struct PVar; extern "C" PVar* __var_table[2]; void* second() { return __var_table[1]; }\n'


@unittest.skipUnless(shutil.which("arm-none-eabi-g++"), "needs the cross compiler")
class DeclarationsTest(unittest.TestCase):
    def image(self, *units):
        scratch = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, scratch)
        sources = []
        for i, text in enumerate(units):
            path = os.path.join(scratch, f"unit{i}.cpp")
            with open(path, "w") as f:
                f.write(text)
            sources.append(path)
        elf = os.path.join(scratch, "image.elf")
        subprocess.run(["arm-none-eabi-g++", "-mcpu=cortex-m3", "-mthumb", "-g", "-nostdlib",
                        "-Wl,--no-warn-rwx-segments", "-o", elf] + sources, check=True)
        return declarations.check(elf)

    def test_units_that_agree_or_leave_the_bound_open_pass(self):
        problems, checked = self.image(DEFINITION, OPEN, TWO)
        self.assertEqual(problems, [])
        self.assertGreaterEqual(checked, 1)

    def test_a_unit_with_a_length_of_its_own_is_named(self):
        cases = {
            "two declarations": (DEFINITION, TWO, THIRTEEN),
            "a declaration and the definition": (DEFINITION, THIRTEEN),
        }
        for what, units in cases.items():
            with self.subTest(what):
                problems, _ = self.image(*units)
                self.assertEqual(len(problems), 1, problems)
                self.assertIn("__var_table", problems[0])
                self.assertIn("[13]", problems[0])
                self.assertIn("unit", problems[0])


if __name__ == "__main__":
    unittest.main()
