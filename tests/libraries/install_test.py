#!/usr/bin/env python3
"""The driver set installed into a temporary prefix (cmake --install), as its users meet it.

Usage: install_test.py --build DIR --version V --cc CC [--cflags FLAGS] [--tools T,...] CHECK
CHECK is one of:
  layout    libraries with SONAME and version, headers, pkg-config files, tools that run from the
            prefix, a man page per tool holding every option of its --help, docs, service units
            (checked with systemd-analyze verify when it is there)
  c-client  a C program built only with pkg-config --cflags --libs recvdev receives the messages of
            an emulator's feed (rxemu over RFC 2217 on 127.0.0.1) and deletes its context
  ctypes    the Python ctypes client of docs/client.md, nothing preloaded, receives every message
            of a packet log's replay
  package   cpack makes a .deb whose control fields and files are those of an install under /usr
"""
import argparse
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading

LIBRARIES = ['winplat', 'pagestack', 'recvdev']
ADDRESSES = [0x1234, 0x2345, 0x3456, 0x4567]   # pktgen's sources 0..3
CLASS_KEY = 'Wireless\\0000'


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def install(build, prefix):
    run = subprocess.run(['cmake', '--install', build, '--prefix', prefix], capture_output=True, text=True)
    check(run.returncode == 0, 'cmake --install failed:\n' + run.stdout + run.stderr)


def pkg_config(prefix, *args):
    env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(prefix, 'lib', 'pkgconfig'), PKG_CONFIG_LIBDIR='')
    run = subprocess.run(['pkg-config'] + list(args), env=env, capture_output=True, text=True)
    check(run.returncode == 0, 'pkg-config %s: %s' % (' '.join(args), run.stderr.strip()))
    return run.stdout.strip()


def decoded(prefix, log):
    out = subprocess.run([os.path.join(prefix, 'bin', 'pagedecode'), '--jsonl', '--no-flush', log], check=True,
                         capture_output=True, text=True).stdout
    return [json.loads(line) for line in out.splitlines()]


def check_layout(args, prefix):
    lib = os.path.join(prefix, 'lib')
    for name in LIBRARIES:
        real = os.path.join(lib, 'lib%s.so.%s' % (name, args.version))
        check(os.path.isfile(real) and not os.path.islink(real), 'no %s' % real)
        for link in ('lib%s.so.%s' % (name, args.version.split('.')[0]), 'lib%s.so' % name):
            check(os.path.islink(os.path.join(lib, link)), 'no link %s' % link)
        dynamic = subprocess.run(['readelf', '-dW', real], check=True, capture_output=True, text=True).stdout
        soname = 'lib%s.so.%s' % (name, args.version.split('.')[0])
        check('Library soname: [%s]' % soname in dynamic, '%s has no SONAME %s' % (real, soname))
    for header in ['recvdev/recvdev.h', 'pagestack/pagestack.h', 'pagestack/message_attributes.h',
                   'winplat/basic_types.h', 'winplat/message_loop.h', 'winplat/types.h']:
        check(os.path.isfile(os.path.join(prefix, 'include', header)), 'no header %s' % header)
    for module in ('recvdev', 'pagestack'):
        check(pkg_config(prefix, '--modversion', module) == args.version, '%s.pc: wrong version' % module)
        check('-I%s/include' % prefix in pkg_config(prefix, '--cflags', module), '%s.pc: wrong include path' % module)
        check('-l%s' % module in pkg_config(prefix, '--libs', module).split(), '%s.pc: no -l%s' % (module, module))
    for tool in args.tools:
        program = os.path.join(prefix, 'bin', tool)
        # Runs from the prefix: its libraries are found beside it, in ../lib.
        helptext = subprocess.run([program, '--help'], capture_output=True, text=True, env=clean_env())
        check(helptext.returncode == 0, '%s --help failed: %s' % (tool, helptext.stderr))
        page = os.path.join(prefix, 'share', 'man', 'man1', tool + '.1')
        check(os.path.isfile(page), 'no man page %s' % page)
        with open(page, encoding='utf-8') as f:
            text = f.read().replace('\\-', '-').replace('\\e', '\\')
        options = set(re.findall(r'^\s+(--[a-z][a-z0-9-]*)', helptext.stdout, re.M))
        check(options, '%s --help lists no options' % tool)
        missing = sorted(o for o in options if o not in text)
        check(not missing, 'the man page of %s lacks %s' % (tool, ', '.join(missing)))
    doc = os.path.join(prefix, 'share', 'doc', 'recvdev_set')
    for path in ['README.md', 'client.md', 'architecture.md', 'samples/replay.reg', 'samples/sample-hour.pkt']:
        check(os.path.isfile(os.path.join(doc, path)), 'no %s in %s' % (path, doc))
    units = os.path.join(prefix, 'lib', 'systemd', 'system')
    for unit in ('rxmon@.service', 'rxmon.service'):
        with open(os.path.join(units, unit), encoding='utf-8') as f:
            text = f.read()
        start = next(l for l in text.splitlines() if l.startswith('ExecStart='))
        words = start[len('ExecStart='):].split()
        check(words[0] == os.path.join(prefix, 'bin', 'rxmon'), '%s runs %s' % (unit, words[0]))
        for option in ('--mqtt', '--mqtt-settings', '--spool'):
            check(option in words, '%s: no %s' % (unit, option))
        check('password' not in start.lower(), '%s: a secret on the command line' % unit)
    if shutil.which('systemd-analyze'):
        with tempfile.TemporaryDirectory() as d:
            shutil.copy(os.path.join(units, 'rxmon@.service'), os.path.join(d, 'rxmon@example.service'))
            shutil.copy(os.path.join(units, 'rxmon.service'), os.path.join(d, 'rxmon.service'))
            for unit in ('rxmon@example.service', 'rxmon.service'):
                run = subprocess.run(['systemd-analyze', 'verify', '--man=no', os.path.join(d, unit)],
                                     capture_output=True, text=True)
                check(run.returncode == 0, 'systemd-analyze verify %s:\n%s%s' % (unit, run.stdout, run.stderr))
                print('systemd-analyze verify %s: ok' % unit)
    print('layout under %s: ok' % prefix)


def clean_env(**extra):
    """The environment without anything that would load our libraries for a program."""
    env = {k: v for k, v in os.environ.items() if k not in ('LD_PRELOAD', 'LD_LIBRARY_PATH', 'WINPLAT_LIBRARY_PATH')}
    env.update(extra)
    return env


def check_c_client(args, prefix, work):
    client = os.path.join(work, 'client', 'receive_messages')
    os.makedirs(os.path.dirname(client))
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'c_client', 'receive_messages.c')
    flags = shlex.split(pkg_config(prefix, '--cflags', 'recvdev')) + shlex.split(pkg_config(prefix, '--libs', 'recvdev'))
    command = [args.cc, '-std=c11', '-Wall', '-Wextra', '-Werror'] + shlex.split(args.cflags) + [source, '-o', client] + flags
    print(' '.join(command))
    build = subprocess.run(command, capture_output=True, text=True)
    check(build.returncode == 0, 'the C client does not build:\n' + build.stderr)

    bindir = os.path.join(prefix, 'bin')
    feed = os.path.join(work, 'feed.pkt')
    subprocess.run([os.path.join(bindir, 'pktgen'), '-q', '--frames', '30', '--sources', str(len(ADDRESSES)),
                    '--seed', '11', '--damage', '0', '-o', feed], check=True, env=clean_env())
    expected = decoded(prefix, feed)
    check(len(expected) > 20, 'the feed holds only %d messages' % len(expected))
    env = clean_env(RECVDEV_REGISTRY=os.path.join(work, 'registry.reg'),
                    LD_LIBRARY_PATH=os.path.join(prefix, 'lib'))
    emulator = subprocess.Popen([os.path.join(bindir, 'rxemu'), '--listen', '127.0.0.1:0', '--feed', feed,
                                 '--rate', '300', '--feed-start', '10', '--duration', '70'],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=clean_env())
    try:
        port = None
        lines = []
        for line in emulator.stdout:
            lines.append(line)
            m = re.search(r'listening on 127\.0\.0\.1:(\d+)', line)
            if m:
                port = m.group(1)
                break
        check(port, 'rxemu did not listen:\n' + ''.join(lines))
        # Drain the emulator's output while the client runs.
        threading.Thread(target=lambda: lines.extend(emulator.stdout), daemon=True).start()
        rxreg = os.path.join(bindir, 'rxreg')
        samples = os.path.join(prefix, 'share', 'doc', 'recvdev_set', 'samples')
        subprocess.run([rxreg, 'import', os.path.join(samples, 'receiver.reg')], env=env, check=True)
        subprocess.run([rxreg, 'set', 'HKLM\\Software\\Recvdev\\Ports', 'COM1', '--sz',
                        'rfc2217://127.0.0.1:' + port], env=env, check=True)
        run = subprocess.run([client, CLASS_KEY, str(len(expected)), '50'] + ['0x%x' % a for a in ADDRESSES],
                             capture_output=True, text=True, env=env, timeout=70)
        print(run.stderr.strip())
        check(run.returncode == 0, 'the C client exited with %d:\n%s\nrxemu:\n%s' % (run.returncode, run.stderr,
                                                                                   ''.join(lines)))
    finally:
        emulator.terminate()
        emulator.wait(timeout=15)
    got = [line.split() for line in run.stdout.splitlines()]
    check(len(got) == len(expected), '%d messages in the feed, %d received' % (len(expected), len(got)))
    for i, (e, g) in enumerate(zip(expected, got)):
        text = g[4] if len(g) > 4 else ''
        check(int(g[0]) == ADDRESSES[e['address']] and int(g[1]) == 0 and text == e['text'],
              'message %d differs: expected %s, got %s' % (i, e, g))
    print('C client: %d of %d messages, in order, from rxemu on port %s' % (len(got), len(expected), port))


def client_of_docs(source_dir):
    with open(os.path.join(source_dir, 'docs', 'client.md'), encoding='utf-8') as f:
        text = f.read()
    section = text.split('## From Python, with ctypes', 1)
    check(len(section) == 2, 'docs/client.md has no ctypes section')
    m = re.search(r'```python\n(.*?)```', section[1], re.S)
    check(m, 'docs/client.md: no python block in the ctypes section')
    return m.group(1)


def check_ctypes(args, prefix, work):
    script = os.path.join(work, 'replay_client.py')
    with open(script, 'w', encoding='utf-8') as f:
        f.write(client_of_docs(args.source))
    log = os.path.join(prefix, 'share', 'doc', 'recvdev_set', 'samples', 'sample-hour.pkt')
    expected = decoded(prefix, log)
    run = subprocess.run([sys.executable, '-I', script, os.path.join(prefix, 'lib'), log], capture_output=True,
                         text=True, env=clean_env(), timeout=120)
    check(run.returncode == 0, 'the ctypes client exited with %d:\n%s' % (run.returncode, run.stderr))
    got = run.stdout.splitlines()
    check(len(got) == len(expected), '%d messages in the log, %d received' % (len(expected), len(got)))
    for i, (e, g) in enumerate(zip(expected, got)):
        text = repr(bytes.fromhex(e['text']).decode('latin-1'))
        check(g.endswith(': ' + text), 'message %d differs: expected %s, got %s' % (i, text, g))
    print('ctypes client: %d of %d messages of %s' % (len(got), len(expected), log))


def check_package(args, work):
    run = subprocess.run(['cpack', '--config', os.path.join(args.build, 'CPackConfig.cmake'), '-B', work],
                         capture_output=True, text=True)
    check(run.returncode == 0, 'cpack failed:\n' + run.stdout + run.stderr)
    debs = [f for f in os.listdir(work) if f.endswith('.deb')]
    check(len(debs) == 1, 'cpack made %s' % debs)
    deb = os.path.join(work, debs[0])
    fields = {}
    for line in subprocess.run(['dpkg-deb', '-f', deb], check=True, capture_output=True, text=True).stdout.splitlines():
        if not line.startswith(' ') and ':' in line:
            key, value = line.split(':', 1)
            fields[key] = value.strip()
    print('control: ' + ', '.join('%s=%s' % (k, fields[k]) for k in ('Package', 'Version', 'Architecture', 'Depends')))
    check(fields.get('Package') == 'recvdev' and fields.get('Version') == args.version, 'control fields: %s' % fields)
    check(fields.get('Architecture') == subprocess.run(['dpkg', '--print-architecture'], capture_output=True,
                                                       text=True).stdout.strip(), 'architecture: %s' % fields)
    depends = fields.get('Depends', '')
    check('libc6' in depends and 'libstdc++6' in depends, 'dependencies not found by dpkg-shlibdeps: %s' % depends)
    listing = subprocess.run(['dpkg-deb', '-c', deb], check=True, capture_output=True, text=True).stdout
    files = {line.split()[5] for line in listing.splitlines()}
    wanted = ['./usr/lib/lib%s.so.%s' % (n, args.version) for n in LIBRARIES] + \
             ['./usr/lib/lib%s.so' % n for n in LIBRARIES] + \
             ['./usr/bin/' + t for t in args.tools] + ['./usr/share/man/man1/%s.1' % t for t in args.tools] + \
             ['./usr/include/recvdev/recvdev.h', './usr/include/pagestack/pagestack.h',
              './usr/lib/pkgconfig/recvdev.pc', './usr/lib/pkgconfig/pagestack.pc',
              './usr/lib/systemd/system/rxmon@.service', './usr/lib/systemd/system/rxmon.service',
              './usr/share/doc/recvdev_set/README.md']
    missing = [w for w in wanted if w not in files]
    check(not missing, 'the package lacks %s' % missing)
    # Files that name installed paths name the package's.
    unpacked = os.path.join(work, 'unpacked')
    subprocess.run(['dpkg-deb', '-x', deb, unpacked], check=True)
    with open(os.path.join(unpacked, 'usr/lib/pkgconfig/recvdev.pc'), encoding='utf-8') as f:
        check('prefix=/usr\n' in f.read(), 'recvdev.pc does not name /usr')
    with open(os.path.join(unpacked, 'usr/lib/systemd/system/rxmon@.service'), encoding='utf-8') as f:
        check('ExecStart=/usr/bin/rxmon ' in f.read(), 'rxmon@.service does not run /usr/bin/rxmon')
    print('package %s: %d files, ok' % (debs[0], len(files)))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--build', required=True)
    parser.add_argument('--source', required=True)
    parser.add_argument('--version', required=True)
    parser.add_argument('--cc', default='cc')
    parser.add_argument('--cflags', default='')
    parser.add_argument('--tools', default='')
    parser.add_argument('check', choices=['layout', 'c-client', 'ctypes', 'package'])
    args = parser.parse_args()
    args.tools = [t for t in args.tools.split(',') if t]
    with tempfile.TemporaryDirectory(prefix='recvdev-install-') as work:
        prefix = os.path.join(work, 'prefix')
        try:
            if args.check == 'package':
                check_package(args, work)
                return 0
            install(args.build, prefix)
            {'layout': check_layout, 'c-client': check_c_client, 'ctypes': check_ctypes}[args.check](
                *((args, prefix) if args.check == 'layout' else (args, prefix, work)))
        except Failure as e:
            print('FAILED: %s' % e)
            return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
