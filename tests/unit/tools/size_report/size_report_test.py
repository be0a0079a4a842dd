"""The size report's reading of a linker map: sections by output region and module, sizes that
wrap onto a second line, members of archives named by their source, and the budget file with
the rule it follows from and its re-basing."""
import os
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../../../../tools/size_report"))
import size_report as sr  # noqa: E402

MAP = """\
Discarded input sections

 .text.unused   0x00000000       0x40 graphics/libimage_graphics.a(line.cpp.obj)

Linker script and memory map

.text           0x60000000      0x130
 *(.text .text.*)
 .text          0x60000000       0x20 startup/CMakeFiles/panel_app.dir/startup_gcc.S.obj
                0x60000000                ResetISR
 .text._ZN12_GLOBAL__N_17deliverERK13WidgetMessage
                0x60000020      0x100 widgets/libimage_widgets.a(widget_init.cpp.obj)
 .text.empty    0x60000120        0x0 widgets/libimage_widgets.a(canvas.cpp.obj)
 *fill*         0x60000120       0x10

.rodata         0x60000130        0x8
 .rodata.font   0x60000130        0x8 graphics/libimage_graphics.a(fontcm14.cpp.obj)

.data           0x60800000        0x4 load address 0x60000138
 .data.slot     0x60800000        0x4 widgets/libimage_widgets.a(widget_init.cpp.obj)

.bss            0x60800004     0x1000 load address 0x6000013c
 .bss.pulStack  0x60800004     0x1000 startup/CMakeFiles/panel_app.dir/startup_gcc.S.obj

.comment        0x00000000       0x26
 .comment       0x00000000       0x26 graphics/libimage_graphics.a(line.cpp.obj)
"""


class ReadMapTest(unittest.TestCase):
    def test_sections_land_in_their_region_and_module(self):
        with tempfile.TemporaryDirectory() as scratch:
            path = os.path.join(scratch, "panel_app.map")
            with open(path, "w") as f:
                f.write(MAP)
            names = {"widget_init.cpp.obj": "platform/widget_init.cpp"}
            sections, totals = sr.read_map(path, names)
        self.assertEqual(totals, {"text": 0x130, "rodata": 8, "data": 4, "bss": 0x1000})
        self.assertEqual(sections, [
            ("text", 0x60000000, 0x20, "startup_gcc.S"),
            ("text", 0x60000020, 0x100, "platform/widget_init.cpp"),
            ("rodata", 0x60000130, 8, "fontcm14.cpp"),
            ("data", 0x60800000, 4, "platform/widget_init.cpp"),
            ("bss", 0x60800004, 0x1000, "startup_gcc.S"),
        ])

    def test_two_applications_with_a_file_of_one_name_are_told_apart(self):
        with tempfile.TemporaryDirectory() as build:
            for app in ("project", "examples/pump"):
                folder = os.path.join(build, app, "CMakeFiles", "image_x.dir")
                os.makedirs(folder)
                open(os.path.join(folder, "frame0.cpp.obj"), "w").close()
            names = {
                "project/CMakeFiles/image_x.dir/frame0.cpp.obj": "project/frame0.cpp",
                "examples/pump/CMakeFiles/image_x.dir/frame0.cpp.obj": "examples/pump/frame0.cpp",
                "frame0.cpp.obj": "project/frame0.cpp",
            }
            self.assertEqual(sr.module_of("project/libimage_x.a(frame0.cpp.obj)", names, build),
                             "project/frame0.cpp")
            self.assertEqual(
                sr.module_of("examples/pump/libimage_x.a(frame0.cpp.obj)", names, build),
                "examples/pump/frame0.cpp")
            self.assertEqual(
                sr.module_of("examples/pump/CMakeFiles/image_x.dir/frame0.cpp.obj", names, build),
                "examples/pump/frame0.cpp")

    def test_the_budget_needs_both_figures(self):
        with tempfile.TemporaryDirectory() as scratch:
            path = os.path.join(scratch, "budget.txt")
            with open(path, "w") as f:
                f.write(textwrap.dedent("""\
                    # comment
                    flash 100  # bytes
                    ram 50
                """))
            self.assertEqual(sr.read_budget(path), {"flash": 100, "ram": 50})
            with open(path, "w") as f:
                f.write("flash 100\n")
            with self.assertRaises(SystemExit):
                sr.read_budget(path)


RULED = """\
# the rule
headroom 2%
base flash 10836
base ram 5732
flash 11052  # what the test holds the image to
ram 5846
"""


class BudgetRuleTest(unittest.TestCase):
    def budget_file(self, text):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        path = os.path.join(scratch.name, "budget.txt")
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_a_budget_follows_from_its_base_and_headroom_rounded_down(self):
        budget = sr.read_budget(self.budget_file(RULED))
        self.assertEqual((budget["flash"], budget["ram"]), (11052, 5846))
        self.assertEqual(budget["base"], {"flash": 10836, "ram": 5732})
        for base, headroom, due in ((10836, 2, 11052), (100, 2, 102), (149, 2, 151), (150, 2, 153),
                                    (1000, "2.5", 1025), (7, 0, 7)):
            self.assertEqual(sr.allowed(base, headroom), due, (base, headroom))

    def test_a_budget_that_does_not_follow_or_a_partial_rule_is_refused(self):
        for text in (RULED.replace("flash 11052", "flash 11053"),  # raised by hand
                     RULED.replace("ram 5846", "ram 5845"),
                     RULED.replace("base ram 5732\n", ""),
                     RULED.replace("headroom 2%\n", "")):
            with self.assertRaises(SystemExit, msg=text):
                sr.read_budget(self.budget_file(text))

    def test_the_image_may_reach_its_budget_but_not_pass_it(self):
        budget = {"flash": 11052, "ram": 5846}
        self.assertFalse(sr.over_budget(budget, 11052, 5846))
        self.assertTrue(sr.over_budget(budget, 11053, 5846))
        self.assertTrue(sr.over_budget(budget, 11052, 5847))

    def test_rebasing_moves_only_a_size_past_its_budget_and_keeps_every_other_line(self):
        path = self.budget_file(RULED)
        # Flash one byte over, RAM within: only flash gets a new base.
        budget = sr.rebase(path, 11053, 5700)
        self.assertEqual((budget["flash"], budget["ram"]), (11274, 5846))
        with open(path) as f:
            self.assertEqual(f.read(), RULED.replace("10836", "11053").replace("11052", "11274"))
        # At the budget exactly, nothing moves.
        with open(path) as f:
            before = f.read()
        sr.rebase(path, 11274, 5846)
        with open(path) as f:
            self.assertEqual(f.read(), before)
        sr.rebase(path, 11274, 6000)
        self.assertEqual(sr.read_budget(path)["base"], {"flash": 11053, "ram": 6000})
        with self.assertRaises(SystemExit):
            sr.rebase(self.budget_file("flash 1\nram 1\n"), 5, 5)  # no rule to follow


if __name__ == "__main__":
    unittest.main()
