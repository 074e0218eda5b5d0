#!/usr/bin/python3
"""Checks the README and the documents against the tree and the program:

- every path the Markdown files name (in code spans, code blocks and links)
  exists, and every link's anchor names a heading; README.md and docs/ name
  no absolute path outside /tmp, /dev and the system folders /run and /var;
- every command of the command table and every event name is named in
  README.md or docs/, and the reference tables name no other;
- docs/commands.md shows each command's arguments exactly as the program's
  `help` does;
- every option of `pellquist -h` is described in the README, and the README
  describes no other;
- the example command lines of README.md and docs/*.md in ```sh blocks that
  start with `pellquist` or `scripts/run.sh` run as written: with the
  program built by the test build (PELLQUIST for scripts/run.sh), each ends
  with code 0, its event lines are JSON, and the call demo leaves its
  recording where the RecordingChunk event says.

  docs_check.py --source <tree> --program <built pellquist>
"""

import argparse
import glob
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
import unittest

SOURCE = ""
PROGRAM = ""

SKIPPED_DIRS = {".git", "build", "node_modules", "corpus"}
PATH_CHARS = re.compile(r"^[A-Za-z0-9_.*/+-]+$")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def user_docs():
    """README.md and docs/*.md: what a user reads."""
    return [os.path.join(SOURCE, "README.md")] + sorted(glob.glob(os.path.join(SOURCE, "docs", "*.md")))


def all_docs():
    """Every Markdown file of the tree."""
    found = []
    for folder, dirs, files in os.walk(SOURCE):
        dirs[:] = [d for d in dirs if d not in SKIPPED_DIRS]
        found += [os.path.join(folder, f) for f in files if f.endswith(".md")]
    return sorted(found)


def code_blocks(text):
    """(language, [lines]) of every fenced block."""
    blocks, language, lines = [], None, None
    for line in text.splitlines():
        if line.lstrip().startswith("```"):
            if lines is None:
                language, lines = line.strip()[3:].strip(), []
            else:
                blocks.append((language, lines))
                lines = None
        elif lines is not None:
            lines.append(line.strip())
    return blocks


def prose(text):
    """The text without its fenced blocks."""
    return re.sub(r"^\s*```.*?^\s*```", "", text, flags=re.S | re.M)


def code_spans(text):
    return re.findall(r"`([^`\n]+)`", prose(text))


def links(text):
    return re.findall(r"\]\(([^)\s]+)\)", re.sub(r"`[^`\n]+`", "", prose(text)))


def table_rows(text, header):
    """The first cells of the rows of every table whose first column is
    headed header."""
    cells, inside = [], False
    for line in text.splitlines():
        if not line.startswith("|"):
            inside = False
        elif line.startswith("| %s |" % header):
            inside = True
        elif inside and not line.startswith("|---"):
            cells.append(re.split(r"(?<!\\)\|", line)[1].strip())
    return cells


def slug(heading):
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def anchors(path):
    return {slug(m) for m in re.findall(r"^#+\s+(.*)$", read(path), flags=re.M)}


def path_words(text):
    """Words of code spans and code blocks that may be paths."""
    words = []
    for span in code_spans(text):
        words += span.split()
    for _, lines in code_blocks(text):
        for line in lines:
            words += line.split()
    out = []
    for word in words:
        word = word.strip("\"'(),;`").rstrip(":")
        if "/" in word and PATH_CHARS.match(word) and "..." not in word:
            out.append(word)
    return out


def resolve(word, doc):
    """The file a path word names, or None when it names none of ours."""
    first = word.split("/")[0]
    if not first or first in ("build", "usr", "etc", "tmp", "var", "run", "dev", "proc"):
        return None
    if os.path.exists(os.path.join(SOURCE, first)):
        return os.path.join(SOURCE, word)
    here = os.path.dirname(doc)
    if here != SOURCE and os.path.exists(os.path.join(here, first)):
        return os.path.join(here, word)
    return None


def command_names():
    text = read(os.path.join(SOURCE, "src", "Commands", "FlowHandlers.cpp"))
    return re.findall(r'\{"([A-Z-]+)", &FlowProcessor::', text)


def event_names():
    text = read(os.path.join(SOURCE, "src", "Events", "Event.cpp"))
    table = re.search(r"kTypeNames\[\]\s*=\s*\{(.*?)\};", text, flags=re.S).group(1)
    return [n for n in re.findall(r'"(\w+)"', table) if n != "Unknown"]


def run(argv, env=None, timeout=120):
    return subprocess.run(argv, cwd=SOURCE, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=timeout)


class Paths(unittest.TestCase):
    def test_every_named_path_exists(self):
        checked = 0
        for doc in all_docs():
            text = read(doc)
            name = os.path.relpath(doc, SOURCE)
            for word in path_words(text):
                target = resolve(word, doc)
                if target is None:
                    continue
                checked += 1
                self.assertTrue(glob.glob(target), "%s names %s, which does not exist" % (name, word))
            for link in links(text):
                if re.match(r"^[a-z]+:", link):
                    continue
                path, _, anchor = link.partition("#")
                target = os.path.normpath(os.path.join(os.path.dirname(doc), path)) if path else doc
                self.assertTrue(os.path.exists(target), "%s links to %s, which does not exist" % (name, link))
                if anchor and target.endswith(".md"):
                    self.assertIn(anchor, anchors(target), "%s links to a heading %s has not" % (name, link))
        self.assertGreater(checked, 20)


# Top folders an absolute path in a document may name: scratch space, devices,
# and the system folders the production advice names. Anything else is most
# likely a folder of the machine the text was written on.
ABSOLUTE_ALLOWED = {"tmp", "dev", "run", "var"}


class AbsolutePaths(unittest.TestCase):
    def test_no_document_names_a_folder_of_the_machine_it_was_written_on(self):
        for doc in user_docs():
            text = read(doc)
            name = os.path.relpath(doc, SOURCE)
            for path in re.findall(r'(?<![\w.:/~-])/([A-Za-z0-9_.-]+)/[A-Za-z0-9_./-]*', text):
                self.assertIn(path, ABSOLUTE_ALLOWED, "%s names an absolute path under /%s" % (name, path))


class Names(unittest.TestCase):
    def setUp(self):
        self.text = "\n".join(read(d) for d in user_docs())

    def test_every_command_is_documented(self):
        commands = command_names()
        self.assertIn("SEND-MESSAGE", commands)
        usages = {span.split()[0] for span in code_spans(self.text) if span.split()}
        for command in commands:
            named = re.search(r"(?<![\w-])%s(?![\w-])" % re.escape(command), self.text)
            self.assertTrue(named or command.lower() in usages, "command %s is not documented" % command)

    def test_the_command_reference_names_only_commands(self):
        commands = set(command_names())
        rows = table_rows(read(os.path.join(SOURCE, "docs", "commands.md")), "command")
        self.assertTrue(rows)
        for row in rows:
            word = row.strip("`").split()[0]
            self.assertIn(word.upper(), commands, "docs/commands.md describes no command %s" % word)

    def test_every_event_is_documented(self):
        events = event_names()
        self.assertIn("Alarm", events)
        for event in events:
            named = re.search(r"(?<!\w)%s(?!\w)" % event, self.text)
            self.assertTrue(named, "event %s is not documented" % event)

    def test_the_event_reference_names_only_events(self):
        events = set(event_names())
        rows = table_rows(read(os.path.join(SOURCE, "docs", "events.md")), "event")
        self.assertTrue(rows)
        for row in rows:
            self.assertIn(row, events, "docs/events.md describes no event %s" % row)


def program_usages():
    """{COMMAND: usage line} as the program's `help` writes them to the log."""
    result = subprocess.run([PROGRAM, "-"], input=b"help\nquit\n", capture_output=True, timeout=60)
    commands = set(command_names())
    usages = {}
    for line in result.stderr.decode("utf-8", "replace").splitlines():
        words = line.split()
        if words and not line.startswith("[") and words[0].upper() in commands:
            usages[words[0].upper()] = line.strip()
    return usages


class Usage(unittest.TestCase):
    def test_the_command_reference_shows_each_commands_usage_as_the_program_does(self):
        usages = program_usages()
        self.assertEqual(set(usages), set(command_names()))
        rows = table_rows(read(os.path.join(SOURCE, "docs", "commands.md")), "command")
        shown = {}
        for row in rows:
            usage = row.strip("`").replace("\\|", "|")
            command = usage.split()[0].upper()
            self.assertFalse(command in shown, "docs/commands.md describes %s twice" % command)
            shown[command] = usage
        for command, usage in usages.items():
            self.assertEqual(shown.get(command), usage, "docs/commands.md and `help` differ on %s" % command)


class Options(unittest.TestCase):
    def test_the_readme_describes_exactly_the_programs_options(self):
        result = run([PROGRAM, "-h"], timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        helped = set()
        for short, long in re.findall(r"^\s+-(\w) \[ --([\w-]+) \]", result.stdout.decode(), flags=re.M):
            helped |= {"-" + short, "--" + long}
        self.assertIn("--echo", helped)
        rows = table_rows(read(os.path.join(SOURCE, "README.md")), "option")
        described = set()
        for row in rows:
            described |= set(re.findall(r"`(--?[a-z][\w-]*?)(?=[<=\d` ])", row))
        self.assertEqual(described, helped)


class Examples(unittest.TestCase):
    def example_lines(self):
        for doc in user_docs():
            for language, lines in code_blocks(read(doc)):
                if language != "sh":
                    continue
                for line in lines:
                    line = re.sub(r"\s+#.*$", "", line).strip()
                    if line.startswith("pellquist ") or line.startswith("scripts/run.sh"):
                        yield os.path.relpath(doc, SOURCE), line

    @staticmethod
    def events_of(out):
        events = []
        for line in out.decode("utf-8").splitlines():
            if line.startswith("{"):
                events.append(json.loads(line)["headers"])
        return events

    def test_the_examples_run_as_written(self):
        ran = set()
        for doc, line in self.example_lines():
            words = shlex.split(line)
            with tempfile.TemporaryDirectory() as recordings:
                if words[0] == "pellquist":
                    result = run([PROGRAM] + words[1:], timeout=60)
                else:
                    env = dict(os.environ, PELLQUIST=PROGRAM, RECORDINGS_DIR=recordings)
                    result = run(["bash"] + words, env=env, timeout=180)
                where = "%s: %s\n%s" % (doc, line, result.stderr.decode("utf-8", "replace")[-3000:])
                self.assertEqual(result.returncode, 0, where)
                events = self.events_of(result.stdout)
                if "-e" in words or "--echo" in words:
                    self.assertRegex(result.stderr.decode("utf-8", "replace"), r"\] -> \w", where)
                if words == ["scripts/run.sh"]:
                    names = [e["Event"] for e in events]
                    self.assertIn("Connected", names, where)
                    self.assertIn("ChatMessageSent", names, where)
                    # The demo's log shows the command lines it runs (--echo),
                    # not the events again.
                    log = result.stderr.decode("utf-8", "replace")
                    self.assertRegex(log, r"\] -> connect ws://127\.0\.0\.1:\d+/chat demo \*\*\*\n", where)
                    self.assertRegex(log, r"\] -> send-message 0 \w+ 1 <<json\n[^\n]*\] \{\"text\":", where)
                    self.assertNotRegex(log, r"\[EVT\] \[(?!FlowProces)", where)
                if words == ["scripts/run.sh", "--call"]:
                    chunks = [e for e in events if e["Event"] == "RecordingChunk"]
                    self.assertEqual(len(chunks), 1, where)
                    kept = chunks[0]["AudioFile"]
                    # The file outlives the script, in the folder it names.
                    self.assertEqual(os.path.realpath(os.path.dirname(kept)), os.path.realpath(recordings), where)
                    self.assertGreater(os.path.getsize(kept), 44, where)
                    self.assertIn(kept, result.stderr.decode("utf-8", "replace"), where)
            ran.add(" ".join(words[:2]))
        self.assertIn("scripts/run.sh --call", ran)


def main():
    global SOURCE, PROGRAM
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--program", required=True)
    args, rest = parser.parse_known_args()
    SOURCE = os.path.realpath(args.source)
    PROGRAM = os.path.realpath(args.program)
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
