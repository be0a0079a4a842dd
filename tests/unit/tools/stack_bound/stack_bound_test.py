"""The stack-bound tool on small call graphs written here: sums, indirect calls, refusals."""
import os
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../../../../tools/stack_bound"))
import stack_bound as sb  # noqa: E402


class FakeElf:
    """Slots by address: initial words and the functions they name."""

    def __init__(self, words, functions):
        self.words, self.functions = words, functions

    def word(self, address):
        return self.words.get(address)

    def function_at(self, value):
        return self.functions.get(value & ~1) if value else None


def resolver(msgprocs=(), slots=None, words=None, functions=None):
    r = sb.Resolver.__new__(sb.Resolver)
    r.elf = FakeElf(words or {}, functions or {})
    r.msgprocs, r.onpaints, r.displayprocs = set(msgprocs), set(), set()
    r.slots = slots or {}
    return r


class StackBoundTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        # Call sites point into this source: line 1 calls a slot, line 2 a msgProc, line 3 junk.
        self.source = os.path.join(self.dir.name, "calls.cpp")
        with open(self.source, "w") as f:
            f.write("    WidgetMessageQueueAdd(0);\n    w->msgProc(w);\n    table[3](1);\n")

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

    def test_the_deepest_chain_adds_up_the_frames_on_it(self):
        g = self.graph(self.node("a", 16) + self.node("b", 40) + self.node("c", 8)
                       + self.node("d", 24) + self.edge("a", "b") + self.edge("a", "c")
                       + self.edge("c", "d"))
        size, path = sb.Bound(g, resolver()).deepest("a")
        self.assertEqual(size, 56)
        self.assertEqual(path, [("a", 16), ("b", 40)])

    def test_a_slot_counts_its_initial_function_and_the_platform_service(self):
        cheap = self.node("f", 16) + self.node("own", 8)
        cheap += self.edge("f", "__indirect_call", "SRC:1:26")
        slots = {"WidgetMessageQueueAdd": (0x100, 4, 1)}
        r = resolver(slots=slots, words={0x100: 0x201}, functions={0x200: "own"})
        size, path = sb.Bound(self.graph(cheap), r).deepest("f")
        self.assertEqual(size, 16 + sb.SERVICE_BUDGET)
        self.assertEqual(path[-1], (sb.PLATFORM, sb.SERVICE_BUDGET))
        deep = self.node("f", 16) + self.node("own", 400)
        deep += self.edge("f", "__indirect_call", "SRC:1:26")
        size, path = sb.Bound(self.graph(deep), r).deepest("f")
        self.assertEqual((size, path[-1]), (416, ("own", 400)))

    def test_a_message_procedure_call_reaches_every_procedure_of_the_records(self):
        g = self.graph(self.node("deliver", 24) + self.node("p1", 8) + self.node("p2", 64)
                       + self.edge("deliver", "__indirect_call", "SRC:2:15"))
        size, path = sb.Bound(g, resolver(msgprocs={"p1", "p2"})).deepest("deliver")
        self.assertEqual(size, 88)
        self.assertEqual(path[-1], ("p2", 64))

    def test_what_cannot_be_bounded_is_refused(self):
        cases = {
            "recursion": self.node("a", 8) + self.node("b", 8) + self.edge("a", "b")
            + self.edge("b", "a"),
            "unknown indirect call": self.node("a", 8)
            + self.edge("a", "__indirect_call", "SRC:3:13"),
            "no frame": self.node("a", 8) + self.edge("a", "elsewhere"),
        }
        for what, text in cases.items():
            with self.subTest(what):
                with self.assertRaises(sb.StackError):
                    sb.Bound(self.graph(text), resolver()).deepest("a")
        with self.assertRaises(sb.StackError):
            self.graph(self.node("a", 8, "dynamic,bounded"))


if __name__ == "__main__":
    unittest.main()
