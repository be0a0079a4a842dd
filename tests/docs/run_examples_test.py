"""How run_examples.py --rewrite brings a sample's figures up to date: each line that is not
printed takes the printed line of its shape, the rest of the file stays byte for byte, and a
line it cannot place is left and reported."""
import os
import sys
import tempfile
import textwrap
import types
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import run_examples  # noqa: E402

DOC = textwrap.dedent("""\
    # Title

    <!-- sample: output -->

        summary:
          virtual time  5.000000 s (0.246 s wall)
          instructions  63642
          variables     AI0=0 AI1=-2

    Text with 63642 in it stays.

    <!-- sample: a table -->
    ```
    coverage: lines 427 of 858 (49.8%)
    coverage: lines 431 of 858 (50.2%)
          197938  38.83%  default_output
    ```
    """)

PRINTED = textwrap.dedent("""\
    summary:
      virtual time  5.000000 s (0.250 s wall)
      instructions  164012
      variables     AI0=3 AI1=2
    coverage: lines 430 of 861 (49.9%)
    coverage: lines 433 of 861 (50.3%)
         1979380  40.01%  default_output
    """)


class RewriteTest(unittest.TestCase):
    def run_samples(self, doc, printed):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        path = os.path.join(scratch.name, "doc.md")
        with open(path, "w", encoding="utf-8") as f:
            f.write(doc)
        args = types.SimpleNamespace(source=scratch.name, rewrite=True)
        run = run_examples.FileRun(args, path, scratch.name)
        for line, marker, text, first, indent in run_examples.blocks(path):
            if marker.startswith("sample"):
                run.last_output = printed
                run.check_sample(line, text, first, indent)
        run.apply_rewrites()
        with open(path, encoding="utf-8") as f:
            return f.read(), run.failures

    def test_each_line_takes_the_printed_one_of_its_shape(self):
        text, failures = self.run_samples(DOC, PRINTED)
        self.assertEqual(failures, 0)
        self.assertEqual(text, DOC
                         .replace("63642\n", "164012\n")
                         .replace("AI0=0 AI1=-2", "AI0=3 AI1=2")
                         .replace("427 of 858 (49.8%)", "430 of 861 (49.9%)")
                         .replace("431 of 858 (50.2%)", "433 of 861 (50.3%)")
                         .replace("      197938  38.83%  default_output",
                                  "     1979380  40.01%  default_output"))
        # The wall time is not a figure the check holds; it stays as written.
        self.assertIn("(0.246 s wall)", text)
        # Once rewritten, the samples hold as they are.
        self.assertEqual(self.run_samples(text, PRINTED), (text, 0))

    def test_a_line_whose_shape_was_not_printed_or_is_ambiguous_is_left_and_reported(self):
        # No printed line has the shape of the instructions line: it stays, the rest is
        # brought up to date.
        text, failures = self.run_samples(DOC, PRINTED.replace("instructions", "guest instructions"))
        self.assertEqual(failures, 1)
        self.assertIn("instructions  63642\n", text)
        self.assertIn("AI0=3 AI1=2", text)
        # Three printed coverage lines for two in the sample: which is which cannot be told.
        text, failures = self.run_samples(DOC, PRINTED + "coverage: lines 1 of 2 (50.0%)\n")
        self.assertEqual(failures, 1)
        self.assertIn("427 of 858 (49.8%)", text)
        self.assertIn("431 of 858 (50.2%)", text)
        self.assertIn("1979380  40.01%", text)

    def test_the_shape_frees_numbers_and_widths_only(self):
        pattern = run_examples.shape("  scan 3 at 0.405318 s: AI0=1 AI1=-2 style 0xC0000027")
        self.assertTrue(pattern.fullmatch("scan 40 at 12.5 s: AI0=-7 AI1=2 style 0x40000010"))
        self.assertFalse(pattern.fullmatch("scan 3 at 0.405318 s: AI0=1 AI1=-2 style"))
        self.assertFalse(pattern.fullmatch("scan 3 in 0.405318 s: AI0=1 AI1=-2 style 0xC0000027"))


if __name__ == "__main__":
    unittest.main()
