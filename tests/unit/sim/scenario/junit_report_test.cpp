// The JUnit report: counts per outcome, a test case per step, and any text made safe for XML.
#include <gtest/gtest.h>

#include "sim/scenario/junit_report.h"

using namespace panelsim::scenario;

// Builds one report from a passed, an errored, a skipped and two failed steps, then looks for
// fragments of the XML that junitXml returns. Attributes and elements outside those fragments can
// change without failing the test.
TEST(JunitReport, CountsOutcomesAndEscapesEveryText) {
    ScenarioReport report;
    report.name = "pump <&> \"quotes\"";
    report.file = "tests/pump.yaml";
    report.steps = {
        {"run (line 3)", "run", 3, StepResult::Outcome::Passed, "", "", 0.25, 250'000, {}},
        {"expect",
         "expect_console",
         4,
         StepResult::Outcome::Failed,
         "'pump on' not seen within 1 s",
         "seen: a\x01\xff\xc3\xa9 <b>",
         0,
         0,
         {}},
        {"fault", "run", 5, StepResult::Outcome::Errored, "the image faulted", "", 0, 0, {}},
        {"later", "run", 6, StepResult::Outcome::Skipped, "after a fault", "", 0, 0, {}},
        {"screen",
         "expect_screen",
         7,
         StepResult::Outcome::Failed,
         "12 pixels differ",
         "",
         0,
         0,
         {"out/pump.line7.main-expected.png", "out/a&b-diff.png"}},
    };
    report.console = "hello ]]> world\n";
    const std::string xml = junitXml(report);
    // Five steps give two failures, one error and one skip; the passed step shows only in the
    // total. The errored step must not be counted as a failure as well.
    EXPECT_NE(xml.find("<testsuite name=\"pump &lt;&amp;&gt; &quot;quotes&quot;\" tests=\"5\" "
                       "failures=\"2\" errors=\"1\" skipped=\"1\""),
              std::string::npos)
        << xml;
    // 0.25 is written with three decimals, and the passed step's element closes itself because it
    // holds nothing.
    EXPECT_NE(
        xml.find("name=\"run (line 3)\" file=\"tests/pump.yaml\" line=\"3\" time=\"0.250\"/>"),
        std::string::npos)
        << xml;
    // XML 1.0 forbids the character 0x01, and 0xFF never occurs in valid UTF-8, so each becomes
    // U+FFFD (EF BF BD). The pair C3 A9 is valid UTF-8 and stays as it is.
    EXPECT_NE(xml.find("<failure message=\"&apos;pump on&apos; not seen within 1 s\">seen: "
                       "a\xEF\xBF\xBD\xEF\xBF\xBD\xc3\xa9 &lt;b&gt;</failure>"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<error message=\"the image faulted\"/>"), std::string::npos);
    EXPECT_NE(xml.find("<skipped message=\"after a fault\"/>"), std::string::npos);
    // XML does not allow ]]> in plain character data, so the > has to be escaped here.
    EXPECT_NE(xml.find("<system-out>hello ]]&gt; world\n</system-out>"), std::string::npos);
    // A failure's pictures in the test case, as CI servers take attachments.
    EXPECT_NE(xml.find("<failure message=\"12 pixels differ\"/>\n      <system-out>"
                       "[[ATTACHMENT|out/pump.line7.main-expected.png]]\n"
                       "[[ATTACHMENT|out/a&amp;b-diff.png]]\n</system-out>\n    </testcase>"),
              std::string::npos)
        << xml;
}
