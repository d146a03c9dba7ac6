#!/usr/bin/env python3
"""Every JSON line the tools print validates against docs/message-record.schema.json,
and records that break the schema are refused by it.

Runs pktgen, pagedecode --jsonl --events and rxmon --jsonl (a replay to the end, and
a waiting replay with statistics lines) on a description with network time words,
repeats, a tone-only page, errors and bytes outside ASCII.
Usage: schema_test.py --bin DIR --source DIR
"""
import argparse
import copy
import json
import os
import subprocess
import sys
import tempfile

import jsonschema

DESCRIPTION = r'''
frame 0
  time 2027-01-01T12:00:00
  alpha addr=0 "HELLO \"WORLD\"\x01\x7f"
  numeric addr=1 "555-0123"
frame 1
  alpha addr=0 "HELLO \"WORLD\"\x01\x7f"
  tone addr=1
  alpha addr=0 err=1 "NOISY"
  binary addr=1 data=0xFF,0xC3,0x28
frame 2
  alpha addr=2 "NOT A SOURCE"
  alpha addr=0 frag=0 more "CUT"
'''
CLASS_KEY = 'Wireless\\0000'


def registry(work, log):
    path = os.path.join(work, 'replay.reg')
    with open(path, 'w') as out:
        out.write('REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\ENUM\\Root\\Wireless\\0000]\n"DRIVER"="Wireless\\\\0000"\n\n'
                  '[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Class\\Wireless\\0000]\n'
                  '"DriverDesc"="Replay"\n"ReplayPacketLog"=dword:00000001\n"PacketLogPath"="%s"\n' % log)
    return path


def lines_of(argv, **kwargs):
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60, **kwargs)
    return done.returncode, [json.loads(line) for line in done.stdout.splitlines()], done.stderr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--bin', required=True)
    parser.add_argument('--source', required=True)
    args = parser.parse_args()
    with open(os.path.join(args.source, 'docs', 'message-record.schema.json')) as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    failures = []

    def expect_valid(record, tool):
        errors = list(validator.iter_errors(record))
        if errors:
            failures.append('%s printed a record the schema refuses: %s\n  %s' % (tool, json.dumps(record),
                                                                               errors[0].message))

    with tempfile.TemporaryDirectory() as work:
        log = os.path.join(work, 'mixed.pkt')
        subprocess.run([os.path.join(args.bin, 'pktgen'), '-q', '-', '-o', log], input=DESCRIPTION, text=True,
                       check=True)
        reg = registry(work, log)
        rxmon = os.path.join(args.bin, 'rxmon')
        seen = {}

        code, decoded, err = lines_of([os.path.join(args.bin, 'pagedecode'), '--jsonl', '--events', log])
        if code != 0:
            failures.append('pagedecode exit %d: %s' % (code, err))
        for r in decoded:
            expect_valid(r, 'pagedecode')
            seen.setdefault('pagedecode ' + ('event' if 'event' in r else 'message'), r)

        code, replayed, err = lines_of([rxmon, '--registry', reg, '--run', '--until-idle', '--jsonl', CLASS_KEY,
                                        '0x1234', '0x2345/7'])
        if code != 0:
            failures.append('rxmon exit %d: %s' % (code, err))
        # A replay that waits for Run: only status and statistics records come.
        code, waiting, err = lines_of(['timeout', '-s', 'TERM', '2.5', rxmon, '--registry', reg, '--jsonl',
                                       '--status-every', '1', CLASS_KEY, '0x1234'])
        for r in replayed + waiting:
            expect_valid(r, 'rxmon')
            seen.setdefault('rxmon ' + ('status' if 'status' in r else 'statistics' if 'statistics' in r
                                        else 'message'), r)
        messages = [r for r in replayed if 'seq' in r]
        kinds = {r['kind'] for r in messages}
        for want in ('alphanumeric', 'numeric', 'tone-only', 'other'):
            if want not in kinds:
                failures.append('no %s message among rxmon\'s records: %s' % (want, sorted(kinds)))
        if not any(r['repeat'] for r in messages):
            failures.append('no repeat among rxmon\'s records')
        if not all(r['network_time'] for r in messages):
            failures.append('a message without network time: %s' % messages)
        for what in ('pagedecode event', 'pagedecode message', 'rxmon status', 'rxmon statistics', 'rxmon message'):
            if what not in seen:
                failures.append('no %s record was printed' % what)

        # Records that break the schema must be refused.
        message = next((r for r in messages if r['kind'] == 'alphanumeric'), None)
        decoded_message = seen.get('pagedecode message')
        broken = []
        if message:
            def changed(change):
                r = copy.deepcopy(message)
                change(r)
                return r
            broken += [
                ('message without seq', changed(lambda r: r.pop('seq'))),
                ('seq as a string', changed(lambda r: r.update(seq='1'))),
                ('seq 0', changed(lambda r: r.update(seq=0))),
                ('unknown kind', changed(lambda r: r.update(kind='alpha'))),
                ('unknown error word', changed(lambda r: r.update(error='bad'))),
                ('ok with errors', changed(lambda r: r.update(error='ok', error_indicator=3))),
                ('incomplete not 65535', changed(lambda r: r.update(error='incomplete', error_indicator=3))),
                ('time without zone', changed(lambda r: r.update(time='2027-01-01T12:00:00.000'))),
                ('time without milliseconds', changed(lambda r: r.update(time='2027-01-01T12:00:00+00:00'))),
                ('odd hex', changed(lambda r: r.update(hex='abc'))),
                ('upper-case text hex', changed(lambda r: r.update(hex='AB'))),
                ('network time with zone', changed(lambda r: r.update(network_time='2027-01-01T12:00:00.000+00:00'))),
                ('network basis without network time', changed(lambda r: r.update(network_time=None))),
                ('repeat as a number', changed(lambda r: r.update(repeat=1))),
                ('short id', changed(lambda r: r.update(id='abc'))),
                ('negative address', changed(lambda r: r.update(source_primary=-1))),
                ('text as bytes', changed(lambda r: r.update(text=[72]))),
                ('a key of its own', changed(lambda r: r.update(extra=1))),
                ('tone-only with text', changed(lambda r: r.update(kind='tone-only'))),
            ]
        if decoded_message:
            broken += [
                ('decoded without kind', {k: v for k, v in decoded_message.items() if k != 'kind'}),
                ('decoded with an unknown type', dict(decoded_message, type='alpha')),
                ('decoded attributes too short', dict(decoded_message, attributes='00')),
            ]
        broken += [
            ('status of an unknown kind', {'time': '2027-01-01T12:00:00.000+00:00', 'status': 'odd', 'text': ''}),
            ('statistics without ok', {'time': '2027-01-01T12:00:00.000+00:00', 'receiver': '',
                                       'statistics': {'messages': 1, 'errors': 0, 'incomplete': 0}}),
            ('runtime event without text', {'event': 'runtime', 'file': 'x', 'record': 1, 'value': 3}),
            ('not an object', [1, 2]),
        ]
        if not broken or not message or not decoded_message:
            failures.append('no records to break')
        for what, record in broken:
            if validator.is_valid(record):
                failures.append('the schema accepts a broken record (%s): %s' % (what, json.dumps(record)))

    for f in failures:
        print('FAIL: ' + f, file=sys.stderr)
    if not failures:
        print('every record of pagedecode and rxmon validates; %d broken records refused' % len(broken))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
