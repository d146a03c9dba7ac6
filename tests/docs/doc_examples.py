#!/usr/bin/env python3
"""Runs the command examples of README.md and docs/*.md and compares their output with the doc's.

The marker convention is described in docs/README.md: a line `<!-- example: run -->`,
`<!-- example: run with rxemu -->`, `<!-- example: run; output not compared: REASON -->` or
`<!-- example: skip: REASON -->` right before a code block (fenced, or indented by four spaces). A block that looks like
commands (a line starting with "$ ", or a first word that is one of our tools or scripts) and has
no marker fails the run, so that new examples are marked as they are written.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

MARKER = re.compile(r'^<!--\s*example:\s*(.*?)\s*-->\s*$')
# First words that make a block a command example even without a "$ " prompt.
COMMAND_WORDS = {'rxmon', 'rxemu', 'rxdetect', 'rxreg', 'rxsetup', 'pagedecode', 'pktgen', 'pktdump', 'cmake', 'ctest',
                 'export', 'sudo', 'printf', 'python3', 'pagedecode', 'mkdir', 'cat', 'tr', 'xxd', 'cmp'}
BLOCK_TIMEOUT = 120
# Debian's python3, which has the python3-serial package that the Python examples use.
PYTHON = '/usr/bin/python3' if os.path.exists('/usr/bin/python3') else 'python3'


class Block:
    def __init__(self, path, line, lines, marker, info=''):
        self.path, self.line, self.lines, self.marker, self.info = path, line, lines, marker, info

    def where(self):
        return '%s:%d' % (self.path, self.line)


def blocks_of(path, text):
    """Code blocks with their first line number and the marker above them (or None)."""
    lines = text.split('\n')
    out = []
    i = 0
    previous = ''  # the last non-blank line before the current position
    while i < len(lines):
        line = lines[i]
        if line.startswith('```'):
            start = i
            i += 1
            body = []
            while i < len(lines) and not lines[i].startswith('```'):
                body.append(lines[i])
                i += 1
            out.append(Block(path, start + 1, body, marker_of(previous), line[3:].strip()))
            previous = '```'
            i += 1
            continue
        if line.startswith('    ') and line.strip() and (i == 0 or not lines[i - 1].strip()) \
                and not previous.lstrip().startswith(('-', '*', '|', '1.', '2.', '3.')):
            start = i
            body = []
            while i < len(lines) and (lines[i].startswith('    ') or not lines[i].strip()):
                body.append(lines[i][4:])
                i += 1
            while body and not body[-1].strip():
                body.pop()
            out.append(Block(path, start + 1, body, marker_of(previous)))
            previous = body[-1] if body else previous
            continue
        if line.strip():
            previous = line
        i += 1
    return out


def marker_of(line):
    m = MARKER.match(line.strip())
    return m.group(1) if m else None


def looks_like_commands(block):
    first = next((l for l in block.lines if l.strip()), '')
    if any(l.startswith('$ ') for l in block.lines):
        return True
    words = first.split()
    while words and re.match(r'^[A-Za-z_][A-Za-z0-9_]*=', words[0]):
        words = words[1:]
    return bool(words) and (words[0] in COMMAND_WORDS or words[0].startswith(('scripts/', 'build/')))


def commands_and_outputs(block):
    """[(command, expected lines)] from "$ " lines; continuation lines end with a backslash."""
    pairs = []
    lines = block.lines
    i = 0
    while i < len(lines):
        if not lines[i].startswith('$ '):
            i += 1
            continue
        command = lines[i][2:]
        while command.endswith('\\') and i + 1 < len(lines):
            i += 1
            command = command + '\n' + lines[i]
        i += 1
        expected = []
        while i < len(lines) and not lines[i].startswith('$ '):
            expected.append(lines[i])
            i += 1
        while expected and not expected[-1].strip():
            expected.pop()
        pairs.append((command, expected))
    return pairs


def excerpt(text, lines=40):
    """The first lines of a long output, so that a failure stays readable."""
    parts = text.split('\n')
    return text if len(parts) <= lines else '\n'.join(parts[:lines]) + '\n[... %d more lines]' % (len(parts) - lines)


def matches(expected, actual):
    """Line by line, trailing blanks ignored; a line "..." stands for any number of lines."""
    pattern = ''
    for line in expected:
        pattern += r'(?:[^\n]*\n)*?' if line.strip() == '...' else re.escape(line.rstrip()) + r'[ \t]*\n'
    text = ''.join(l.rstrip() + '\n' for l in actual.split('\n')) if actual else ''
    text = re.sub(r'\n+$', '\n', text) if text.strip() else ''
    return re.fullmatch(pattern, text) is not None


class Runner:
    def __init__(self, bindir, libdir, source):
        self.bindir, self.libdir, self.source = bindir, libdir, source
        self.failures = []
        self.works = {}

    def environment(self, work):
        bin_copy = os.path.join(work, 'bin')
        os.makedirs(bin_copy, exist_ok=True)
        # rxmon's module writes its log beside the program: a copy of its own keeps that log this
        # example's, apart from every other run of the build tree's rxmon.
        shutil.copy(os.path.join(self.bindir, 'rxmon'), os.path.join(bin_copy, 'rxmon'))
        env = dict(os.environ)
        env.update(PATH=bin_copy + os.pathsep + self.bindir + os.pathsep + env.get('PATH', ''),
                   RECVDEV_REGISTRY=os.path.join(work, 'registry.reg'),
                   XDG_CONFIG_HOME=os.path.join(work, 'config'), WINPLAT_LIBRARY_PATH=self.libdir,
                   LC_ALL='C')
        os.symlink(os.path.join(self.source, 'samples'), os.path.join(work, 'samples'))
        return env

    def work_of(self, block):
        # One directory per document: its examples build on each other's files, in order.
        if block.path not in self.works:
            work = tempfile.mkdtemp(prefix='doc-example-')
            self.works[block.path] = (work, self.environment(work))
        return self.works[block.path]

    def cleanup(self):
        for work, _ in self.works.values():
            shutil.rmtree(work, ignore_errors=True)

    def run(self, block, compare, serve=False):
        work, env = self.work_of(block)
        emulator = None
        if serve:
            # The doc's address 127.0.0.1:7000 becomes that of an rxemu of the run's own, on a free port.
            emulator, address = self.start_emulator(work, block)
            if emulator is None:
                return
            block = Block(block.path, block.line, [l.replace('127.0.0.1:7000', address) for l in block.lines],
                          block.marker, block.info)
        try:
            self.run_block(block, compare, work, env)
        finally:
            if emulator is not None:
                emulator.terminate()
                emulator.wait(timeout=10)

    def start_emulator(self, work, block):
        out_path = os.path.join(work, 'rxemu.out')
        with open(out_path, 'wb') as out:
            emulator = subprocess.Popen([os.path.join(self.bindir, 'rxemu'), '--listen', '127.0.0.1:0',
                                         '--duration', str(BLOCK_TIMEOUT)], stdout=out, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            with open(out_path, encoding='utf-8', errors='replace') as f:
                m = re.search(r'listening on (127\.0\.0\.1:\d+)', f.read())
            if m:
                return emulator, m.group(1)
            if emulator.poll() is not None:
                break
            time.sleep(0.05)
        emulator.kill()
        emulator.wait()
        self.fail(block, 'rxemu did not say where it listens')
        return None, None

    def run_block(self, block, compare, work, env):
        if True:
            pairs = commands_and_outputs(block)
            if block.info == 'python':
                result = self.shell(None, work, env, block, argv=[PYTHON, '-c', '\n'.join(block.lines)])
                if result is None:
                    return
                expected = [l.split('#', 1)[1].strip() for l in block.lines if l.startswith('print(') and '#' in l]
                if result.returncode != 0:
                    self.fail(block, 'the program failed (exit %d):\n%s' % (result.returncode, result.stdout))
                elif compare and result.stdout.split() != expected:
                    self.fail(block, 'it printed %r, the doc shows %r' % (result.stdout.split(), expected))
                return
            if not pairs:
                script = 'set -e\n' + '\n'.join(block.lines) + '\n'
                result = self.shell(script, work, env, block)
                if result is not None and result.returncode != 0:
                    self.fail(block, 'the commands failed (exit %d):\n%s' % (result.returncode, result.stdout))
                return
            script = ''
            for n, (command, _) in enumerate(pairs):
                script += 'echo "@@example %d@@"\n%s\necho "@@status %d $?@@"\n' % (n, command, n)
            result = self.shell(script, work, env, block)
            if result is None:
                return
            for n, (command, expected) in enumerate(pairs):
                m = re.search(r'@@example %d@@\n(.*?)@@status %d (\d+)@@\n' % (n, n), result.stdout, re.S)
                if m is None:
                    self.fail(block, '`%s` did not finish:\n%s' % (command, result.stdout))
                    return
                actual, status = m.group(1), int(m.group(2))
                if expected and compare:
                    if not matches(expected, actual):
                        self.fail(block, '`%s` printed:\n%s\nthe doc shows:\n%s' %
                                  (command, excerpt(actual), '\n'.join(expected)))
                elif not expected and status != 0:
                    self.fail(block, '`%s` failed (exit %d):\n%s' % (command, status, actual))

    def shell(self, script, work, env, block, argv=None):
        try:
            return subprocess.run(argv or ['bash', '-c', script], cwd=work, env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                  errors='replace', timeout=BLOCK_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.fail(block, 'did not end within %d s' % BLOCK_TIMEOUT)
            return None

    def fail(self, block, why):
        self.failures.append('%s: %s' % (block.where(), why))


def check(runner, block):
    marker = block.marker
    if marker is None:
        if looks_like_commands(block):
            runner.fail(block, 'a command example without a marker (see docs/README.md)')
        return 'text'
    if marker == 'run':
        runner.run(block, compare=True)
        return 'run'
    m = re.fullmatch(r'run; output not compared: (.+)', marker)
    if m:
        runner.run(block, compare=False)
        return 'run'
    if marker == 'run with rxemu':
        runner.run(block, compare=True, serve=True)
        return 'run'
    m = re.fullmatch(r'skip: (.+)', marker)
    if m:
        return 'skip'
    runner.fail(block, 'unknown marker "%s"' % marker)
    return 'bad'


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--bin', required=True, help="the build tree's bin/")
    parser.add_argument('--lib', required=True, help="the build tree's lib/")
    parser.add_argument('--source', required=True, help='the top of the repository')
    parser.add_argument('files', nargs='*', help='Markdown files (default: README.md and docs/*.md)')
    args = parser.parse_args()
    files = args.files or ['README.md'] + sorted(
        os.path.join('docs', f) for f in os.listdir(os.path.join(args.source, 'docs')) if f.endswith('.md'))
    runner = Runner(os.path.abspath(args.bin), os.path.abspath(args.lib), os.path.abspath(args.source))
    counts = {'run': 0, 'skip': 0, 'text': 0, 'bad': 0}
    for name in files:
        path = os.path.join(args.source, name)
        with open(path, encoding='utf-8') as f:
            text = f.read()
        for block in blocks_of(name, text):
            counts[check(runner, block)] += 1
    runner.cleanup()
    for failure in runner.failures:
        print('FAIL ' + failure + '\n')
    print('doc examples: %d run, %d skipped with a reason, %d other blocks; %d failures' %
          (counts['run'], counts['skip'], counts['text'], len(runner.failures)))
    return 1 if runner.failures or counts['run'] == 0 else 0


if __name__ == '__main__':
    sys.exit(main())
