"""Checks the man pages: each renders without a warning, and each page of a
command names every option that command's --help prints.

check_pages.py MANDIR OIFITS OIFITS_SUMMARY [PYTHON]
PYTHON, when given, runs the package oifits2 (PYTHONPATH set), whose
`python -m oifits2.plot --help` oifits-plot(1) must cover as well.
"""
import os
import re
import shutil
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])(--?[a-z][a-z0-9-]*)")


def render(page):
    """The page as text, and what the formatter warned about."""
    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
    if shutil.which("man"):
        cmd = ["man", "-l", "--warnings", "-E", "UTF-8", page]
    else:
        cmd = ["groff", "-man", "-ww", "-Tutf8", page]
    run = subprocess.run(cmd, env=env, capture_output=True, text=True)
    text = re.sub(r".\x08", "", run.stdout)  # overstrikes of bold and italics
    problems = run.stderr.strip()
    if run.returncode:
        problems += "\n%s exited with %d" % (cmd[0], run.returncode)
    return text, problems


def help_text(cmd, env=None):
    run = subprocess.run(cmd + ["--help"], capture_output=True, text=True, env=env)
    if run.returncode != 0:
        raise SystemExit("%s --help exited with %d" % (" ".join(cmd), run.returncode))
    return run.stdout


def usage_lines(text, command):
    """The usage lines of `oifits COMMAND` in the tool's --help."""
    return [l for l in text.splitlines()
            if re.match(r"(Usage:)?\s*oifits %s\b" % command, l)]


def main():
    mandir, oifits, summary = sys.argv[1:4]
    python = sys.argv[4] if len(sys.argv) > 4 else None
    failures = []
    pages = {}
    for name in sorted(os.listdir(mandir)):
        if name.endswith(".1"):
            text, problems = render(os.path.join(mandir, name))
            if problems:
                failures.append("%s: %s" % (name, problems))
            pages[name[:-2]] = text

    tool_help = help_text([oifits])
    expected = {"oifits": set(re.findall(r"^\s*(?:Usage:)?\s*oifits (\w+)", tool_help, re.M))}
    for command in sorted(expected["oifits"] - {"help"}):
        lines = usage_lines(help_text([oifits, command]), command)
        if not lines:
            failures.append("oifits %s --help gives no usage line" % command)
        expected["oifits-" + command] = set(OPTION.findall(" ".join(lines))) | {"--help"}
    expected["oifits-summary"] |= set(OPTION.findall(help_text([summary])))
    if python:
        plot_help = help_text([python, "-m", "oifits2.plot"])
        expected["oifits-plot"] |= set(OPTION.findall(plot_help))

    for page, words in sorted(expected.items()):
        if page not in pages:
            failures.append("no page %s.1" % page)
            continue
        for word in sorted(words):
            if not re.search(r"(?<![\w-])%s(?![\w-])" % re.escape(word), pages[page]):
                failures.append("%s.1 does not name %s" % (page, word))
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
