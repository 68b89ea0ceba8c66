#!/usr/bin/env python3
"""Turns the key data file (cfg_keys.txt) into the C++ key table.

usage: gen_cfg_keys.py INPUT OUTPUT.cpp
"""
import re
import sys

SET_CODES = {
    '-': 'CFG_SET_NONE', 't': 'CFG_SET_T', 't2': 'CFG_SET_T2',
    'num1': 'CFG_SET_NUM1', 'num2': 'CFG_SET_NUM2', 'num4': 'CFG_SET_NUM4',
    'f': 'CFG_SET_F', 'f2': 'CFG_SET_F2', 'c2': 'CFG_SET_C2', 'c3': 'CFG_SET_C3',
    'd8': 'CFG_SET_D8', 'm3': 'CFG_SET_M3', 'm8': 'CFG_SET_M8',
    'vol': 'CFG_SET_VOL', 'x': 'CFG_SET_X',
}
FLAG_BITS = {'s': 'CFG_KEY_SPACES', 'q': 'CFG_KEY_QMARK', '*': 'CFG_KEY_SIDE'}
HANDLERS = {
    '-': 'CFG_HANDLER_NONE', 'login_pw': 'CFG_HANDLER_LOGIN_PASSWORD',
    'active': 'CFG_HANDLER_ACCOUNT_ACTIVE', 'font': 'CFG_HANDLER_FONT_SIZE',
    'vpn': 'CFG_HANDLER_VPN', 'snmp': 'CFG_HANDLER_SNMP',
    'fwd_all': 'CFG_HANDLER_FORWARD_ALL', 'fwd_busy': 'CFG_HANDLER_FORWARD_BUSY',
    'fwd_delay': 'CFG_HANDLER_FORWARD_DELAY', 'fwd_rings': 'CFG_HANDLER_FORWARD_RINGS',
    'sms_aid': 'CFG_HANDLER_SMS_AID', 'sms_number': 'CFG_HANDLER_SMS_NUMBER',
    'sms_msg': 'CFG_HANDLER_SMS_MSG',
}
PATH_RE = re.compile(r'[A-Za-z_][A-Za-z0-9_]*(\[\d+\])?(\.[A-Za-z_][A-Za-z0-9_]*(\[\d+\])?)*')


def fail(lineno, msg):
    sys.exit(f'cfg_keys.txt:{lineno}: {msg}')


def c_string(text):
    return '"' + text.replace('\\', '\\\\').replace('"', '\\"') + '"'


def parse(path):
    rows = []
    with open(path, encoding='ascii') as f:
        for lineno, line in enumerate(f, 1):
            line = line.split('#', 1)[0].strip()
            if not line:
                continue
            cols = line.split()
            if len(cols) != 11:
                fail(lineno, f'expected 11 columns, got {len(cols)}')
            key, member, pos, phone, setc, bound, zero, flags, empty, shared, handler = cols
            hname, _, harg = handler.partition('.')
            if hname not in HANDLERS or (harg and not (harg.isdigit() and int(harg) < 256)):
                fail(lineno, f'bad handler {handler}')
            # The table and the setter agree on who owns a key: every key
            # with a side effect or passed on has a handler, and no other.
            if (hname != '-') != ('*' in flags or setc == 'x'):
                fail(lineno, f'handler {handler} does not match flags {flags} and set code {setc}')
            if not key.isdigit() or not 0 < int(key) < 65536:
                fail(lineno, f'bad key {key}')
            outside = member.startswith('@')
            if not PATH_RE.fullmatch(member.lstrip('@')):
                fail(lineno, f'bad member path {member}')
            if pos != '-' and not pos.isdigit():
                fail(lineno, f'bad position {pos}')
            if phone not in ('p', '-') or shared not in ('no', '-'):
                fail(lineno, 'bad phone or shared column')
            if setc not in SET_CODES:
                fail(lineno, f'bad set code {setc}')
            if (bound != '-') != setc.startswith('t') or (bound != '-' and not bound.isdigit()):
                fail(lineno, f'bad bound {bound}')
            if zero != '-' and not zero.isdigit():
                fail(lineno, f'bad zero value {zero}')
            if flags != '-' and any(c not in FLAG_BITS for c in flags):
                fail(lineno, f'bad flags {flags}')
            if outside and pos != '-':
                fail(lineno, 'data outside the record cannot be written')
            rows.append(dict(key=int(key), member=member, outside=outside,
                             pos=0 if pos == '-' else int(pos), phone=phone == 'p',
                             set=setc, bound=0 if bound == '-' else int(bound),
                             zero=0 if zero == '-' else int(zero),
                             flags='' if flags == '-' else flags, empty=empty,
                             noshare=shared == 'no', handler=HANDLERS[hname],
                             harg=int(harg or 0), lineno=lineno))
    keys = [r['key'] for r in rows]
    if keys != sorted(set(keys)):
        sys.exit('cfg_keys.txt: keys must be unique and ascending')
    return rows


def entry(r):
    flags = [FLAG_BITS[c] for c in r['flags']]
    if r['phone']:
        flags.append('CFG_KEY_PHONE')
    if r['noshare']:
        flags.append('CFG_KEY_NOSHARE')
    text = r['set'].startswith('t')
    empty, num, etext = 'CFG_EMPTY_ZERO', '0', 'nullptr'
    if r['empty'] == 'keep':
        empty = 'CFG_EMPTY_KEEP'
    elif r['empty'] == '=default':
        empty = 'CFG_EMPTY_DEFAULT'
    elif r['empty'] != '-':
        empty = 'CFG_EMPTY_VALUE'
        if text:
            etext = c_string(r['empty'])
        elif re.fullmatch(r'-?\d+', r['empty']):
            num = r['empty']
        else:
            fail(r['lineno'], f"numeric key with text empty value {r['empty']}")
    if r['outside']:
        where = 'CFG_OUTSIDE'
    else:
        where = f"CFG_MEMBER({r['member']})"
    return (f"    {{{r['key']}, {r['pos']}, {SET_CODES[r['set']]}, "
            f"{' | '.join(flags) or '0'}, {empty}, {where}, {r['bound']}, {r['zero']}, "
            f"{num}, {etext}, {c_string(r['member'].lstrip('@'))}, {r['handler']}, {r['harg']}}},")


def bounds_checks(rows):
    for r in rows:
        if r['outside']:
            continue
        path = r['member']
        for m in re.finditer(r'\[(\d+)\]', path):
            prefix = path[:m.start()]
            yield (f'static_assert({m.group(1)} < std::extent_v<CFG_MEMBER_T({prefix})>, '
                   f'{c_string(path)});')


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    rows = parse(sys.argv[1])
    order = sorted((r['pos'], i) for i, r in enumerate(rows) if r['pos'])
    out = [
        '// Generated by gen_cfg_keys.py from cfg_keys.txt; edit the data file instead.',
        '#include "Cfg/CfgKeyTable.h"',
        '',
        '#include <utility>',
        '',
        '#define CFG_MEMBER_T(path) decltype(std::declval<CfgStructTg &>().path)',
        '#define CFG_MEMBER(path) CfgKindOf<CFG_MEMBER_T(path)>(), \\',
        '    offsetof(CfgStructTg, path), sizeof(CFG_MEMBER_T(path))',
        '#define CFG_OUTSIDE CFG_KIND_NONE, -1, 0',
        '',
        'const CfgKeyEntry CfgKeyTable[] = {',
    ]
    out += [entry(r) for r in rows]
    out += [
        '};',
        f'const size_t CfgKeyCount = {len(rows)};',
        'const uint16_t CfgKeyWriteOrder[] = {',
    ]
    for k in range(0, len(order), 16):
        out.append('    ' + ', '.join(str(i) for _, i in order[k:k + 16]) + ',')
    out += ['};', f'const size_t CfgKeyWriteCount = {len(order)};', '']
    out += ['// Every index stays inside its array in the record.']
    out += sorted(set(bounds_checks(rows)))
    out.append('')
    with open(sys.argv[2], 'w', encoding='ascii') as f:
        f.write('\n'.join(out))


if __name__ == '__main__':
    main()
