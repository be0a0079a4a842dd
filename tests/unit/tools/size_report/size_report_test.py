"""The size report's reading of a linker map: sections by output region and module, sizes that
wrap onto a second line, members of archives named by their source, and the budget file."""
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


if __name__ == "__main__":
    unittest.main()
