"""The stack-bound tool: sums over small call graphs written here, indirect calls resolved from
an image's records and registrations, and the refusals; the records read from a real image's
debug information; an image's own files gathered from its linker map."""
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../../../../tools/stack_bound"))
import collect  # noqa: E402
import stack_bound as sb  # noqa: E402


class FakeElf:
    """Functions by address, symbols by name, and the functions the code takes as constants."""

    def __init__(self, functions=None, constants=()):
        self.functions = functions or {}
        self.symbols = {name: (address, 0, 2) for address, name in self.functions.items()}
        self.constants = set(constants)

    def function_at(self, value):
        return self.functions.get(value & ~1) if value else None

    def code_constants(self, skip=None):
        return self.constants


class FakeProcedures:
    def __init__(self, slots=None, fields=None, filled_at_run_time=()):
        self.slots = slots or {}
        self.fields = {name: set(values) for name, values in (fields or {}).items()}
        self.filled_at_run_time = set(filled_at_run_time)


class StackBoundTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        # Call sites point into this source, one call per line.
        self.source = os.path.join(self.dir.name, "calls.cpp")
        with open(self.source, "w") as f:
            f.write("    WidgetMessageQueueAdd(0);\n"          # 1: a slot
                    "    w->msgProc(w);\n"                     # 2: a record's field
                    "    table[3](1);\n"                       # 3: nothing known
                    "    RegisterNullWidgetMsgProc(scan);\n"   # 4: a registration
                    "    RegisterNullWidgetMsgProc(procs[1]);\n"  # 5: one that cannot be read
                    "    proc(0, 0, 0, 0);\n"                  # 6: the null-widget procedure
                    "    display->pixelDraw(0);\n"             # 7: a display operation
                    "    hmi_LCDIdleSet(idle, 30);\n"          # 8: an idle registration
                    "    hmi_LCDIdleSetCallback(proc, s);\n")  # 9: the wrapper forwarding it

    def site(self, line, column):
        return f"{self.source}:{line}:{column}"

    def graph(self, text):
        path = os.path.join(self.dir.name, "unit.ci")
        with open(path, "w") as f:
            f.write(textwrap.dedent(text).replace("SRC", self.source))
        return sb.CallGraph([path], self.dir.name)

    @staticmethod
    def node(name, size, kind="static"):
        return f'node: {{ title: "{name}" label: "void {name}()\\\\nfile.cpp:1:1\\\\n{size} bytes ({kind})" }}\n'

    @staticmethod
    def edge(source, target, site=None):
        label = f' label: "{site}"' if site else ""
        return f'edge: {{ sourcename: "{source}" targetname: "{target}"{label} }}\n'

    def bound(self, text, elf=None, procedures=None):
        graph = self.graph(text)
        resolver = sb.Resolver(elf or FakeElf(), procedures or FakeProcedures(), graph)
        return sb.Bound(graph, resolver)

    def test_the_deepest_chain_adds_up_the_frames_on_it(self):
        bound = self.bound(self.node("a", 16) + self.node("b", 40) + self.node("c", 8)
                           + self.node("d", 24) + self.edge("a", "b") + self.edge("a", "c")
                           + self.edge("c", "d"))
        self.assertEqual(bound.deepest("a"), (56, [("a", 16), ("b", 40)]))

    def test_a_slot_counts_its_initial_function_and_the_platform_service(self):
        slots = {"WidgetMessageQueueAdd": "own"}
        for own, expected in ((8, (16 + sb.SERVICE_BUDGET, (sb.PLATFORM, sb.SERVICE_BUDGET))),
                              (400, (416, ("own", 400)))):
            with self.subTest(own=own):
                text = self.node("f", 16) + self.node("own", own)
                text += self.edge("f", "__indirect_call", self.site(1, 26))
                size, path = self.bound(text, procedures=FakeProcedures(slots)).deepest("f")
                self.assertEqual((size, path[-1]), expected)

    def test_a_field_call_reaches_every_procedure_the_records_hold_in_it(self):
        text = (self.node("deliver", 24) + self.node("p1", 8) + self.node("p2", 64)
                + self.edge("deliver", "__indirect_call", self.site(2, 15)))
        procedures = FakeProcedures(fields={"msgProc": {"p1", "p2"}})
        size, path = self.bound(text, procedures=procedures).deepest("deliver")
        self.assertEqual((size, path[-1]), (88, ("p2", 64)))

    def test_a_display_operation_is_the_platform_s_even_in_a_record_of_the_image(self):
        text = self.node("draw", 16) + self.edge("draw", "__indirect_call", self.site(7, 23))
        procedures = FakeProcedures(fields={"pixelDraw": set()}, filled_at_run_time={"pixelDraw"})
        size, _ = self.bound(text, procedures=procedures).deepest("draw")
        self.assertEqual(size, 16 + sb.SERVICE_BUDGET)

    def test_the_null_widget_procedure_is_what_the_image_registers(self):
        text = (self.node("start", 8) + self.node("scan", 72) + self.node("send", 16)
                + self.edge("start", "__indirect_call", self.site(4, 30))
                + self.edge("send", "__indirect_call", self.site(6, 9)))
        elf = FakeElf({0x100: "scan"}, constants={"scan"})
        bound = self.bound(text, elf=elf)
        self.assertEqual(bound.resolver.null_procedures, {"scan"})
        self.assertEqual(bound.deepest("send"), (88, [("send", 16), ("scan", 72)]))

    def test_the_idle_procedure_is_what_the_image_registers_through_the_wrapper(self):
        text = (self.node("start", 8) + self.node("idle", 40) + self.node("hmi_LCDIdleSet", 8)
                + self.edge("start", "hmi_LCDIdleSet", self.site(8, 19))
                + self.edge("hmi_LCDIdleSet", "__indirect_call", self.site(9, 27)))
        elf = FakeElf({0x100: "idle", 0x200: "hmi_LCDIdleSet"}, constants={"idle"})
        bound = self.bound(text, elf=elf)
        self.assertEqual(bound.resolver.idle_procedures, {"idle"})
        self.assertEqual(bound.resolver.null_procedures, set())

    def test_what_cannot_be_bounded_is_refused(self):
        registered = self.node("start", 8) + self.edge("start", "__indirect_call", self.site(4, 30))
        cases = {
            "recursion": (self.node("a", 8) + self.node("b", 8) + self.edge("a", "b")
                          + self.edge("b", "a"), {}),
            "unknown indirect call": (self.node("a", 8)
                                      + self.edge("a", "__indirect_call", self.site(3, 13)), {}),
            "no frame": (self.node("a", 8) + self.edge("a", "elsewhere"), {}),
            "a registration that names no function": (
                self.node("a", 8) + self.edge("a", "__indirect_call", self.site(5, 30)), {}),
            "an address taken but not registered": (
                self.node("a", 8) + registered,
                {"elf": FakeElf({0x100: "scan", 0x200: "other"}, constants={"scan", "other"})}),
            "a field set at run time": (
                self.node("a", 8) + self.edge("a", "__indirect_call", self.site(2, 15)),
                {"procedures": FakeProcedures(fields={"msgProc": {"p"}},
                                              filled_at_run_time={"msgProc"})}),
        }
        for what, (text, options) in cases.items():
            with self.subTest(what):
                options.setdefault("elf", FakeElf({0x100: "scan"}, constants={"scan"}))
                with self.assertRaises(sb.StackError):
                    self.bound(text, **options).deepest("a")
        with self.assertRaises(sb.StackError):
            self.graph(self.node("a", 8, "dynamic,bounded"))


FIXTURE = """\
typedef int (*Proc)(void* self, unsigned message);
typedef void (*Paint)(void* self);
struct Header { int size; void* links[4]; short position[4]; Proc msgProc; };
struct Kind { Header base; unsigned style; Paint onPaint; };
struct Bigger { Kind kind; unsigned more[5]; void (*onClick)(void* self); };
struct Variable { int value; int (*displayProc)(Variable* self); };

extern "C" {
int A(void*, unsigned) { return 1; }
int B(void*, unsigned) { return 2; }
void Draw(void*) {}
void Click(void*) {}
int Show(Variable*) { return 0; }
Proc Slot = A;
Header Plain = {sizeof(Header), {}, {}, A};
Kind Canvas = {{sizeof(Kind), {}, {}, B}, 1, Draw};
Bigger Button = {{{sizeof(Bigger), {}, {}, B}, 2, Draw}, {}, Click};
Variable Table[2] = {{0, Show}, {1, nullptr}};
Kind Later;
int _start(void) { return Plain.size + Canvas.base.size + Button.kind.base.size + Table[0].value
                          + Later.base.size + (Slot != nullptr); }
}
"""


@unittest.skipUnless(shutil.which("arm-none-eabi-g++"), "needs the cross compiler")
class RecordsTest(unittest.TestCase):
    def test_procedure_fields_are_read_from_records_of_any_kind_and_size(self):
        with tempfile.TemporaryDirectory() as scratch:
            source = os.path.join(scratch, "records.cpp")
            elf_path = os.path.join(scratch, "records.elf")
            with open(source, "w") as f:
                f.write(FIXTURE)
            subprocess.run(["arm-none-eabi-g++", "-mcpu=cortex-m3", "-mthumb", "-g", "-O1",
                            "-nostdlib", "-Wl,--no-warn-rwx-segments", "-o", elf_path, source],
                           check=True)
            procedures = sb.Procedures(elf_path, sb.Elf(elf_path))
        self.assertEqual(procedures.slots, {"Slot": "A"})
        self.assertEqual(procedures.fields["msgProc"], {"A", "B"})
        self.assertEqual(procedures.fields["onPaint"], {"Draw"})
        self.assertEqual(procedures.fields["onClick"], {"Click"})
        self.assertEqual(procedures.fields["displayProc"], {"Show"})
        self.assertEqual(procedures.filled_at_run_time, {"msgProc", "onPaint"})


MAP = """\
Archive member included to satisfy reference by file (symbol)

app/libimage_app.a(frame0.cpp.obj)
                              startup/CMakeFiles/image_main.dir/main.cpp.obj (_frame0)
lib/libshort.a(a.obj)         app/libimage_app.a(frame0.cpp.obj) (helper)

Discarded input sections

LOAD startup/CMakeFiles/image_main.dir/main.cpp.obj
LOAD startup/CMakeFiles/image_startup.dir/startup_gcc.S.obj
LOAD app/libimage_app.a
LOAD lib/libshort.a
"""


class CollectTest(unittest.TestCase):
    def test_the_map_names_the_objects_and_their_files_are_gathered(self):
        with tempfile.TemporaryDirectory() as build:
            made = {
                "startup/CMakeFiles/image_main.dir/main.cpp": (".su", ".ci"),
                "startup/CMakeFiles/image_startup.dir/startup_gcc.S": (),
                "app/CMakeFiles/image_app.dir/frame0.cpp": (".su", ".ci"),
                "lib/CMakeFiles/short.dir/sub/a": (".ci",),
                "other/CMakeFiles/image_other.dir/frame0.cpp": (".su", ".ci"),
            }
            for stem, kinds in made.items():
                os.makedirs(os.path.dirname(os.path.join(build, stem)), exist_ok=True)
                for kind in (".obj",) + kinds:
                    with open(os.path.join(build, stem + kind), "w") as f:
                        f.write(stem)
            with open(os.path.join(build, "app.map"), "w") as f:
                f.write(MAP)
            out = os.path.join(build, "app.stack")
            os.makedirs(out)
            with open(os.path.join(out, "stale.cpp.ci"), "w") as f:
                f.write("from an earlier link")
            written = collect.collect(os.path.join(build, "app.map"), build, out)
            self.assertEqual(sorted(os.listdir(out)), written)
            self.assertEqual(written, [
                "app.CMakeFiles.image_app.dir.frame0.cpp.ci",
                "app.CMakeFiles.image_app.dir.frame0.cpp.su",
                "lib.CMakeFiles.short.dir.sub.a.ci",
                "startup.CMakeFiles.image_main.dir.main.cpp.ci",
                "startup.CMakeFiles.image_main.dir.main.cpp.su",
            ])
            os.remove(os.path.join(build, "app/CMakeFiles/image_app.dir/frame0.cpp.ci"))
            with self.assertRaises(collect.CollectError):
                collect.collect(os.path.join(build, "app.map"), build, out)


if __name__ == "__main__":
    unittest.main()
