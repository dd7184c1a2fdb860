#!/usr/bin/env python3
"""Ends a test run with a short account of what went wrong.

   scripts/test-summary.py <record folder>

The record folder holds, for every CTest run of the test run
(scripts/ctest-run.sh), what CTest printed (<label>.console) and its full log
(<label>.log: the output of every attempt of every test, passed ones
included). The account names:
  - the tests that failed, with the form of each attempt (Failed, Timeout,
    SegFault, Subprocess aborted, Not Run, ...) and the first lines of what
    their first failed attempt printed;
  - the tests any attempt of which printed a sanitizer report although the
    test passed (at its first or at a later attempt), with the report's first
    lines: such a test fails the run;
  - the tests that failed once and passed when run again (flaky);
and ends with a line "test-summary: N passed, N failed, N skipped".

Exits 1 when a test failed or printed a sanitizer report, else 0.
"""

import re
import sys
from pathlib import Path

# A line of a sanitizer report. The report may come from a child process whose
# output a test forwards with a prefix, so the patterns are not anchored.
REPORT = re.compile(
    r"==[0-9]+==ERROR: [A-Za-z]*Sanitizer"
    r"|WARNING: ThreadSanitizer:"
    r"|SUMMARY: [A-Za-z]*Sanitizer:"
    r"|[^\s:]+:[0-9]+:[0-9]+: runtime error: ")

# A result line of CTest: "12/80 Test #12: Name ........***Failed    0.20 sec".
RESULT = re.compile(r"^(?:\s*[0-9]+/[0-9]+)?\s+Test\s+#[0-9]+: (.*?) \.{3,}(.*)$")
# The forms that are no failure.
PASSED = "Passed"
NOT_FAILED = {PASSED, "Skipped", "Not Run (Disabled)"}

# Lines of the test frameworks' own that say nothing about the failure.
NOISE = re.compile(
    r"^(Running main|Note: Google Test filter|\[(=+|-+| RUN +|  PASSED  |  SKIPPED |       OK )\]"
    r"|\*+ (Start|Finished) testing|PASS +:|Config: Using QtTest|\s*$)")

SHOWN_LINES = 15
LINE_WIDTH = 300


def form_of(status):
    """The failure form of a result line's status part, e.g. "Timeout"."""
    status = re.sub(r"\s+[0-9.]+ sec$", "", status.strip())
    if status.startswith("***Exception: "):
        # "***Exception: SegFault", "***Exception: Numerical", ...
        status = status[len("***Exception: "):]
    elif "***Exception:" in status:
        # "Subprocess aborted***Exception:", "Bus error***Exception:", ...
        status = status.split("***Exception:")[0]
    elif status.startswith("***"):
        status = status[3:]
    # "Failed  Required regular expression not found. Regex=[..."
    return status.split("  ")[0].strip() or "Failed"


def read_console(path):
    """The form of each attempt of each test, in the order they ran."""
    forms = {}
    listed_failed = {}
    in_list = False
    for line in path.read_text(errors="replace").splitlines():
        match = RESULT.match(line)
        if match:
            forms.setdefault(match.group(1), []).append(form_of(match.group(2)))
            in_list = False
            continue
        if line.startswith("The following tests FAILED:"):
            in_list = True
            continue
        listed = re.match(r"^\s+[0-9]+ - (.*) \((.*)\)$", line) if in_list else None
        if listed:
            listed_failed[listed.group(1)] = listed.group(2)
        else:
            in_list = False
    return forms, listed_failed


def read_log(path):
    """The output of each attempt of each test, in the order they ran."""
    outputs = {}
    name = None
    output = None
    for line in path.read_text(errors="replace").splitlines():
        if output is not None:
            if line == "<end of output>":
                outputs.setdefault(name, []).append(output)
                output = None
            else:
                output.append(line)
            continue
        match = re.match(r"^[0-9]+/[0-9]+ Testing: (.*)$", line)
        if match:
            name = match.group(1)
        elif line == "Output:" and name is not None:
            output = []
    # Each output starts with CTest's dashed rule.
    return {n: [o[1:] if o and o[0].startswith("-----") else o for o in attempts]
            for n, attempts in outputs.items()}


def first_report(output):
    """The first lines of the first sanitizer report in an output, or None."""
    for i, line in enumerate(output):
        if REPORT.search(line):
            return output[i:i + SHOWN_LINES]
    return None


def first_lines(output):
    return [line for line in output if not NOISE.match(line)][:SHOWN_LINES]


class Test:
    def __init__(self, label, name, forms, outputs, listed_form):
        self.label = label
        self.name = name
        self.forms = list(forms)
        if not self.forms and listed_form:
            self.forms = [listed_form]
        self.outputs = outputs
        self.report = None
        for output in outputs:
            self.report = first_report(output)
            if self.report:
                break
        last = self.forms[-1] if self.forms else (listed_form or PASSED)
        self.failed = last not in NOT_FAILED or listed_form is not None
        self.skipped = not self.failed and last != PASSED
        self.flaky = not self.failed and any(f not in NOT_FAILED for f in self.forms)

    def title(self):
        return f"  {self.name} [{self.label}]: {', '.join(self.forms)}"

    def why(self):
        """The lines that say why: the report, else the first failed attempt's."""
        if self.report:
            return self.report
        for form, output in zip(self.forms, self.outputs):
            if form not in NOT_FAILED:
                return first_lines(output)
        return first_lines(self.outputs[0]) if self.outputs else []


def read_record(folder):
    tests = []
    for console in sorted(folder.glob("*.console")):
        label = console.stem
        forms, listed = read_console(console)
        log = console.with_suffix(".log")
        outputs = read_log(log) if log.exists() else {}
        for name in sorted(set(forms) | set(listed) | set(outputs)):
            tests.append(Test(label, name, forms.get(name, []), outputs.get(name, []), listed.get(name)))
    return tests


def print_tests(heading, tests, with_lines):
    if not tests:
        return
    print(f"test-summary: {heading}")
    for test in tests:
        print(test.title())
        if with_lines:
            for line in test.why():
                print("    " + line[:LINE_WIDTH])


def main():
    if len(sys.argv) != 2:
        print("usage: test-summary.py <record folder>", file=sys.stderr)
        return 2
    tests = read_record(Path(sys.argv[1]))
    if not tests:
        print("test-summary: no test ran.")
        return 1
    failed = [t for t in tests if t.failed]
    reported = [t for t in tests if not t.failed and t.report]
    flaky = [t for t in tests if t.flaky and not t.report]
    skipped = [t for t in tests if t.skipped]

    print_tests("failed:", failed, True)
    print_tests("a sanitizer report, which fails the run although the test passed:", reported, True)
    print_tests("flaky, failed and then passed when run again:", flaky, False)
    if not failed and not reported and not flaky:
        print("test-summary: every test passed at its first run.")
    bad = len(failed) + len(reported)
    print(f"test-summary: {len(tests) - bad - len(skipped)} passed, {bad} failed, {len(skipped)} skipped")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
