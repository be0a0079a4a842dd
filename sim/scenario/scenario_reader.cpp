#include "sim/scenario/scenario_reader.h"

#include <charconv>
#include <set>

#include <yaml-cpp/yaml.h>

#include "sim/base/input_error.h"
#include "sim/base/input_file.h"
#include "sim/base/value_text.h"

namespace panelsim::scenario {

namespace {

constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 240;
constexpr std::size_t kMostVariables = 1000;
constexpr double kLongestSeconds = 1e6;
constexpr std::uint64_t kDefaultTimeout = 10'000'000;

int lineOf(const YAML::Node& node) {
    return node.Mark().line + 1;
}

class Reader {
  public:
    explicit Reader(const std::string& file) : file_(file) {}

    [[noreturn]] void fail(int line, const std::string& message) const {
        throw InputError(file_ + ":" + std::to_string(line) + ": " + message);
    }
    [[noreturn]] void fail(const YAML::Node& node, const std::string& message) const {
        fail(lineOf(node), message);
    }

    std::string text(const YAML::Node& node, const std::string& what) const {
        if (!node.IsScalar()) {
            fail(node, what + " must be a text");
        }
        return node.Scalar();
    }
    std::int64_t integer(const YAML::Node& node, const std::string& what, std::int64_t low,
                         std::int64_t high) const {
        const std::string s = node.IsScalar() ? node.Scalar() : std::string();
        std::int64_t v = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (!node.IsScalar() || s.empty() || ec != std::errc() || end != s.data() + s.size() ||
            v < low || v > high) {
            fail(node, what + " must be a whole number from " + std::to_string(low) + " to " +
                           std::to_string(high));
        }
        return v;
    }
    // Seconds as a number, or a text with its unit ("250ms").
    std::uint64_t time(const YAML::Node& node, const std::string& what) const {
        const std::optional<std::uint64_t> t =
            node.IsScalar() ? parseTimeText(node.Scalar(), kLongestSeconds) : std::nullopt;
        if (!t) {
            fail(node, what + " must be a time: " + std::string(kTimeTextForms));
        }
        return *t;
    }
    bool boolean(const YAML::Node& node, const std::string& what) const {
        const std::string s = node.IsScalar() ? asciiLower(node.Scalar()) : std::string();
        if (s == "true" || s == "yes" || s == "on") {
            return true;
        }
        if (s == "false" || s == "no" || s == "off") {
            return false;
        }
        fail(node, what + " must be true or false");
    }
    void mapping(const YAML::Node& node, const std::string& what) const {
        if (!node.IsMap()) {
            fail(node, what + " must be a mapping of its fields");
        }
    }

    const std::string& file() const { return file_; }

  private:
    const std::string& file_;
};

// A mapping's fields, each taken at most once; what is left over is refused.
class Fields {
  public:
    Fields(const Reader& reader, const YAML::Node& map, std::string what)
        : reader_(reader), map_(map), what_(std::move(what)) {
        reader.mapping(map, what_);
        std::set<std::string> seen;
        for (const auto& entry : map) {
            const std::string key = reader.text(entry.first, "a key of " + what_);
            if (!seen.insert(key).second) {
                reader.fail(entry.first, what_ + " has '" + key + "' twice");
            }
            keys_.push_back({key, entry.first, entry.second});
        }
    }
    std::optional<YAML::Node> find(const std::string& key) {
        for (Entry& e : keys_) {
            if (e.key == key) {
                e.taken = true;
                return e.value;
            }
        }
        return std::nullopt;
    }
    YAML::Node need(const std::string& key) {
        if (auto v = find(key)) {
            return *v;
        }
        reader_.fail(map_, what_ + " needs '" + key + "'");
    }
    // The fields not taken, in order.
    std::vector<std::pair<std::string, YAML::Node>> rest() {
        std::vector<std::pair<std::string, YAML::Node>> out;
        for (Entry& e : keys_) {
            if (!e.taken) {
                e.taken = true;
                out.emplace_back(e.key, e.value);
            }
        }
        return out;
    }
    void done(const std::string& known) const {
        for (const Entry& e : keys_) {
            if (!e.taken) {
                reader_.fail(e.keyNode,
                             what_ + " has no field '" + e.key + "' (it takes " + known + ")");
            }
        }
    }

  private:
    struct Entry {
        std::string key;
        YAML::Node keyNode;
        YAML::Node value;
        bool taken = false;
    };
    const Reader& reader_;
    YAML::Node map_;
    std::string what_;
    std::vector<Entry> keys_;
};

std::vector<std::pair<std::string, std::int64_t>>
variableValues(const Reader& r, const YAML::Node& node, const std::string& what) {
    r.mapping(node, what);
    if (node.size() == 0 || node.size() > kMostVariables) {
        r.fail(node,
               what + " must name from 1 to " + std::to_string(kMostVariables) + " variables");
    }
    std::vector<std::pair<std::string, std::int64_t>> out;
    std::set<std::string> seen;
    for (const auto& entry : node) {
        const std::string name = r.text(entry.first, "a variable's name");
        if (!seen.insert(name).second) {
            r.fail(entry.first, what + " names " + name + " twice");
        }
        out.emplace_back(name, r.integer(entry.second, name, INT32_MIN, INT32_MAX));
    }
    return out;
}

Control controlOf(const Reader& r, Fields& f, std::string name) {
    Control c;
    c.port = "COM1";
    if (auto port = f.find("port")) {
        c.port = r.text(*port, "port");
    }
    c.name = std::move(name);
    for (auto& [key, value] : f.rest()) {
        if (!value.IsScalar()) {
            r.fail(value, "the control's argument '" + key + "' must be a single value");
        }
        c.arguments.emplace_back(key, Scalar{value.Scalar(), lineOf(value)});
    }
    return c;
}

Action readAction(const Reader& r, const std::string& kind, const YAML::Node& value) {
    const std::string what = "step '" + kind + "'";
    if (kind == "run") {
        return Run{r.time(value, what)};
    }
    if (kind == "screenshot") {
        const std::string path = r.text(value, what + "'s file");
        if (path.empty()) {
            r.fail(value, what + " needs a file name");
        }
        return Screenshot{path};
    }
    if (kind == "expect_console" && value.IsScalar()) {
        return ExpectText{ExpectText::Source::Console, {}, r.text(value, what), 1'000'000};
    }
    if (kind == "clear_faults" && value.IsScalar()) {
        return Control{r.text(value, what + "'s port"), "clear-faults", {}};
    }
    if (kind == "fault" && value.IsScalar()) {
        return Control{"COM1",
                       "fault",
                       {{"fault", Scalar{value.Scalar(), lineOf(value)}},
                        {"on", Scalar{"true", lineOf(value)}}}};
    }
    Fields f(r, value, what);
    if (kind == "run_until") {
        RunUntil u;
        u.timeoutMicroseconds = kDefaultTimeout;
        if (auto t = f.find("timeout")) {
            u.timeoutMicroseconds = r.time(*t, "timeout");
        }
        if (auto scans = f.find("scans")) {
            u.scans = static_cast<std::uint64_t>(r.integer(*scans, "scans", 1, 1'000'000));
        }
        if (auto vars = f.find("variables")) {
            u.variables = variableValues(r, *vars, "variables");
        }
        if (!u.scans && u.variables.empty()) {
            r.fail(value, what + " needs 'scans' or 'variables'");
        }
        f.done("scans, variables, timeout");
        return u;
    }
    if (kind == "touch") {
        Touch t;
        t.x = static_cast<int>(r.integer(f.need("x"), "x", 0, kScreenWidth - 1));
        t.y = static_cast<int>(r.integer(f.need("y"), "y", 0, kScreenHeight - 1));
        if (auto ms = f.find("ms")) {
            t.holdMicroseconds = 1000 * static_cast<std::uint64_t>(r.integer(*ms, "ms", 0, 60'000));
        }
        f.done("x, y, ms");
        return t;
    }
    if (kind == "control") {
        const std::string name = r.text(f.need("name"), "name");
        return controlOf(r, f, name);
    }
    if (kind == "set_channel") {
        return controlOf(r, f, "channel");
    }
    if (kind == "fault") {
        Control c = controlOf(r, f, "fault");
        const bool hasOn = std::any_of(c.arguments.begin(), c.arguments.end(),
                                       [](const auto& a) { return a.first == "on"; });
        if (!hasOn) {
            c.arguments.emplace_back("on", Scalar{"true", lineOf(value)});
        }
        return c;
    }
    if (kind == "clear_faults") {
        return controlOf(r, f, "clear-faults");
    }
    if (kind == "expect_variables") {
        return ExpectVariables{variableValues(r, value, what)};
    }
    if (kind == "expect_console" || kind == "expect_serial") {
        ExpectText e;
        e.text = r.text(f.need("text"), "text");
        if (e.text.empty()) {
            r.fail(value, what + "'s text must not be empty");
        }
        if (auto t = f.find("timeout")) {
            e.timeoutMicroseconds = r.time(*t, "timeout");
        }
        if (kind == "expect_serial") {
            e.port = r.text(f.need("port"), "port");
            e.source = ExpectText::Source::Sent;
            if (auto d = f.find("direction")) {
                const std::string direction = r.text(*d, "direction");
                if (direction == "received") {
                    e.source = ExpectText::Source::Received;
                } else if (direction != "sent") {
                    r.fail(*d, "direction must be sent or received");
                }
            }
            f.done("port, text, direction, timeout");
        } else {
            f.done("text, timeout");
        }
        return e;
    }
    if (kind == "expect_screen") {
        ExpectScreen s;
        s.golden = r.text(f.need("golden"), "golden");
        if (s.golden.empty()) {
            r.fail(value, what + " needs a golden file");
        }
        if (auto region = f.find("region")) {
            if (!region->IsSequence() || region->size() != 4) {
                r.fail(*region, "region must be [x, y, width, height]");
            }
            s.x = static_cast<int>(r.integer((*region)[0], "region's x", 0, kScreenWidth - 1));
            s.y = static_cast<int>(r.integer((*region)[1], "region's y", 0, kScreenHeight - 1));
            s.width =
                static_cast<int>(r.integer((*region)[2], "region's width", 1, kScreenWidth - s.x));
            s.height = static_cast<int>(
                r.integer((*region)[3], "region's height", 1, kScreenHeight - s.y));
        }
        if (auto t = f.find("tolerance")) {
            s.tolerance = static_cast<int>(r.integer(*t, "tolerance", 0, 255));
        }
        f.done("golden, region, tolerance");
        return s;
    }
    r.fail(value, "unknown step '" + kind +
                      "' (the steps: run, run_until, touch, control, set_channel, fault, "
                      "clear_faults, expect_variables, expect_console, expect_serial, "
                      "expect_screen, screenshot)");
}

const std::set<std::string>& knownSteps() {
    static const std::set<std::string> known = {
        "run",           "run_until",        "touch",
        "control",       "set_channel",      "fault",
        "clear_faults",  "expect_variables", "expect_console",
        "expect_serial", "expect_screen",    "screenshot"};
    return known;
}

Step readStep(const Reader& r, const YAML::Node& node, std::size_t index) {
    r.mapping(node, "step " + std::to_string(index + 1));
    Step step;
    step.line = lineOf(node);
    std::optional<YAML::Node> action;
    std::set<std::string> seen;
    for (const auto& entry : node) {
        const std::string key = r.text(entry.first, "a step's key");
        if (!seen.insert(key).second) {
            r.fail(entry.first, "the step has '" + key + "' twice");
        }
        if (key == "name") {
            step.name = r.text(entry.second, "a step's name");
        } else if (action) {
            r.fail(entry.first, "one step per list entry: '" + step.kind + "' and '" + key + "'");
        } else {
            if (!knownSteps().contains(key)) {
                r.fail(entry.first, "unknown step '" + key + "'");
            }
            step.kind = key;
            action = entry.second;
        }
    }
    if (!action) {
        r.fail(node, "the step names no action");
    }
    step.action = readAction(r, step.kind, *action);
    if (step.name.empty()) {
        step.name = step.kind + " (line " + std::to_string(step.line) + ")";
    }
    return step;
}

} // namespace

Scenario readScenarioText(std::string_view text, const std::string& file) {
    if (text.size() > kMostFileBytes) {
        throw InputError(file + ": larger than " + std::to_string(kMostFileBytes) + " bytes");
    }
    YAML::Node root;
    try {
        root = YAML::Load(std::string(text));
    } catch (const YAML::Exception& e) {
        // Nesting deeper than the library's guard (2000) is one of these too.
        throw InputError(file + ":" + std::to_string(e.mark.line + 1) + ": " + e.msg);
    }
    const Reader r(file);
    if (!root.IsMap()) {
        r.fail(root.IsDefined() && !root.IsNull() ? lineOf(root) : 1,
               "a scenario file is a mapping with 'steps' (and an optional 'name')");
    }
    Scenario scenario;
    try {
        Fields f(r, root, "the scenario");
        const std::filesystem::path path(file);
        scenario.name = path.stem().string();
        if (auto name = f.find("name")) {
            scenario.name = r.text(*name, "name");
        }
        const YAML::Node steps = f.need("steps");
        f.done("name, steps");
        if (!steps.IsSequence() || steps.size() == 0) {
            r.fail(steps, "steps must be a list of one or more steps");
        }
        if (steps.size() > kMostSteps) {
            r.fail(steps, "more than " + std::to_string(kMostSteps) + " steps");
        }
        for (std::size_t i = 0; i < steps.size(); ++i) {
            scenario.steps.push_back(readStep(r, steps[i], i));
        }
    } catch (const YAML::Exception& e) {
        // A node the reader could not use as it asked (yaml-cpp's own checks).
        throw InputError(file + ":" + std::to_string(e.mark.line + 1) + ": " + e.msg);
    }
    return scenario;
}

Scenario readScenarioFile(const std::filesystem::path& file) {
    return readScenarioText(readInputFile(file, kMostFileBytes), file.string());
}

} // namespace panelsim::scenario
