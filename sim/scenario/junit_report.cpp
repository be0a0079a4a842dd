#include "sim/scenario/junit_report.h"

#include <cstdio>

namespace panelsim::scenario {

namespace {

// Text as XML takes it: markup characters escaped, control characters other than tab and
// line breaks (which XML 1.0 cannot hold at all) and bytes that are no UTF-8 as U+FFFD.
std::string escaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        if (c >= 0x80) {
            length = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
            bool valid = length != 0 && c >= 0xC2 && c <= 0xF4 && i + length <= text.size();
            for (std::size_t k = 1; valid && k < length; ++k) {
                valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
            }
            if (valid && length == 3) {
                const auto c1 = static_cast<unsigned char>(text[i + 1]);
                valid =
                    !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0); // overlong, surrogates
            }
            if (valid && length == 4) {
                const auto c1 = static_cast<unsigned char>(text[i + 1]);
                valid = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
            }
            if (!valid) {
                out += "\xEF\xBF\xBD";
                ++i;
                continue;
            }
            out.append(text, i, length);
            i += length;
            continue;
        }
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '\t':
        case '\n':
        case '\r':
            out.push_back(static_cast<char>(c));
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += "\xEF\xBF\xBD";
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
        i += length;
    }
    return out;
}

std::string seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", s);
    return text;
}

} // namespace

std::string junitXml(const ScenarioReport& report) {
    std::size_t failures = 0;
    std::size_t errors = 0;
    std::size_t skipped = 0;
    for (const StepResult& s : report.steps) {
        failures += s.outcome == StepResult::Outcome::Failed ? 1 : 0;
        errors += s.outcome == StepResult::Outcome::Errored ? 1 : 0;
        skipped += s.outcome == StepResult::Outcome::Skipped ? 1 : 0;
    }
    const std::string suite = escaped(report.name);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<testsuites name=\"panelsim\" tests=\"" + std::to_string(report.steps.size()) +
           "\" failures=\"" + std::to_string(failures) + "\" errors=\"" + std::to_string(errors) +
           "\" skipped=\"" + std::to_string(skipped) + "\" time=\"" + seconds(report.wallSeconds) +
           "\">\n";
    xml += "  <testsuite name=\"" + suite + "\" tests=\"" + std::to_string(report.steps.size()) +
           "\" failures=\"" + std::to_string(failures) + "\" errors=\"" + std::to_string(errors) +
           "\" skipped=\"" + std::to_string(skipped) + "\" time=\"" + seconds(report.wallSeconds) +
           "\" file=\"" + escaped(report.file) + "\">\n";
    for (const StepResult& s : report.steps) {
        xml += "    <testcase classname=\"" + suite + "\" name=\"" + escaped(s.name) +
               "\" file=\"" + escaped(report.file) + "\" line=\"" + std::to_string(s.line) +
               "\" time=\"" + seconds(s.wallSeconds) + "\"";
        const auto body = [&](const char* tag) {
            xml += ">\n      <" + std::string(tag) + " message=\"" + escaped(s.message) + "\"";
            if (s.details.empty()) {
                xml += "/>\n";
            } else {
                xml += ">" + escaped(s.details) + "</" + tag + ">\n";
            }
            if (!s.attachments.empty()) {
                // The form CI servers' JUnit readers take files of a test case in.
                xml += "      <system-out>";
                for (const std::string& path : s.attachments) {
                    xml += "[[ATTACHMENT|" + escaped(path) + "]]\n";
                }
                xml += "</system-out>\n";
            }
            xml += "    </testcase>\n";
        };
        switch (s.outcome) {
        case StepResult::Outcome::Passed:
            xml += "/>\n";
            break;
        case StepResult::Outcome::Failed:
            body("failure");
            break;
        case StepResult::Outcome::Errored:
            body("error");
            break;
        case StepResult::Outcome::Skipped:
            body("skipped");
            break;
        }
    }
    if (!report.console.empty()) {
        xml += "    <system-out>" + escaped(report.console) + "</system-out>\n";
    }
    xml += "  </testsuite>\n</testsuites>\n";
    return xml;
}

} // namespace panelsim::scenario
