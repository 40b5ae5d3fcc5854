#!/usr/bin/env python3
"""Writes requests.jsonl beside this file: the headless request lines whose answers answers.jsonl
holds, one answer (or an empty line, for a line that gets none) per request line.

    python3 tests/shell/golden/generate.py

writes the requests; the test `GoldenCorpus.EveryLineIsAnsweredAsRecorded` (tests/shell/
golden_corpus_test.cpp) compares the program's answers with answers.jsonl, and with
QUOR_GOLDEN_RECORD=1 in its environment writes answers.jsonl anew from what the program answers now
(for when an answer changes on purpose; review the diff of answers.jsonl before committing it).

The lines cover every reading of a line (the one-pass reading of the compact form, the key-by-key
reading, the fast parser, the JSON library) and every refusal of the reader, and run every command
of the table (ui/src/lib/commands.table.json) through its argument checks.

Which commands run their body. A line reaches a command's body only for the commands in BODIES
below: their answers in a fresh HOME, with no program of the Mac on PATH, depend on nothing but the
lines before them (no clock, no machine, no process, no network, no loop started at start-up).
Every other command is sent only in lines its argument checks refuse (a key missing, a value of
the wrong type, a bytes payload, ...), which are answered before any body runs; background_add_task
alone also runs with tasks it takes (disabled, each with an id of its own, answered with that id),
among them tasks whose text repeats a key (repeated_keys_in_tasks). Commands that
answer off the main thread (async rows) may answer out of order: their lines carry the id
"A<line number>", which the test matches by id, and their bodies in BODIES touch no state another
line reads. Every other line is answered on the main loop in line order, so ids may repeat there.

Deterministic: no randomness, the same bytes on every run.
"""
import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
TABLE = os.path.join(ROOT, "ui", "src", "lib", "commands.table.json")

# Nesting the reader allows, the request object and its "args" included.
MAX_DEPTH = 256

I64_MIN = -(2**63)
I64_MAX = 2**63 - 1
U64_MAX = 2**64 - 1

# Well-formed arguments of the commands whose bodies run (see above), and further argument sets
# that reach the body too. Each is an object of arguments as JSON text pieces in key order.
BODIES = {
    # Sync rows over the stores in ~/.quor, run in line order.
    "memory_init": [{}],
    "memory_save": [
        {"category": '"golden"', "content": '"first fact"'},
        {"category": '"golden"', "content": '"second fact \\u00e9\\u4e2d"'},
        {"category": '"other"', "content": '"a \\"quoted\\" fact\\nwith a break"'},
    ],
    "memory_read": [{}, {"category": '"golden"'}, {"category": '"none"'}, {"category": "null"}],
    "memory_forget": [{"category": '"golden"', "content": '"first fact"'}, {"category": '"nope"', "content": '"x"'}],
    "memory_get_stats": [{}],
    "memory_get_accuracy": [{}],
    "conversations_init": [{}],
    # No conversation is ever saved (a saved one answers with the time it was saved), so the list
    # stays empty.
    "conversations_list": [{}],
    "conversations_get": [{"id": '"missing"'}],
    "conversations_delete": [{"id": '"missing"'}],
    "read_daily_memory": [{"date": '"2001-02-03"'}, {"date": '"not-a-date"'}, {"date": '"../../etc"'}],
    # Async rows whose answers depend only on their arguments. Without a text, word_count counts the
    # clipboard's, which a program of the Mac gives: it always gets one.
    "word_count": [{"text": '"one two  three"'}, {"text": '"\\u00e9t\\u00e9 \\ud83d\\ude00 x"'}, {"text": '""'}],
    "mcp_list_servers": [{}],
    "background_remove_task": [{"id": '"no-such-task"'}],
    "background_toggle_task": [{"id": '"no-such-task"', "enabled": "true"}],
    "orchestrate_status": [{"taskId": '"no-such-task"'}],
    "mcp_disconnect": [{"serverId": '"no-such-server"'}],
    "mcp_list_tools": [{"serverId": '"no-such-server"'}],
}

# Commands whose bodies answer from state the lines above change in line order: sync rows only.
SYNC_STATEFUL = {"memory_read", "memory_get_stats", "conversations_list"}

# A value of each parameter type that its check takes, and values it refuses.
GOOD = {
    "text": '"golden"',
    "bool": "true",
    "i64": "7",
    "i32": "7",
    "u32": "7",
    "u64": "7",
    "number": "1.5",
    "text_list": '["a","b"]',
    "text_map": '{"K":"v"}',
    "any": '{"a":[1,null]}',
}
WRONG = {
    "text": ["5", "true", "[]", '{"a":"b"}', "1.5", '["golden"]'],
    "bool": ['"true"', "1", "0", "[]"],
    "i64": ['"7"', "1.5", "1e2", "true", "[]", str(I64_MAX + 1), str(U64_MAX), str(I64_MIN - 1)],
    "i32": ['"7"', "2147483648", "-2147483649", "1.0", str(I64_MIN)],
    "u32": ['"7"', "-1", "4294967296", "0.5", str(U64_MAX), str(I64_MIN)],
    "u64": ['"7"', "-1", str(U64_MAX + 1), "1e19", str(I64_MIN)],
    "number": ['"1.5"', "true", "[]", '{"n":1}'],
    "text_list": ['"a"', "[1]", '["a",null]', '{"0":"a"}', "[[\"a\"]]"],
    "text_map": ['"a"', '{"K":1}', '["K","v"]', '{"K":null}'],
    "any": [],
}
# Integers at the edges of each integer type that its check takes.
INT_EDGES = {
    "i64": ["0", "-1", str(I64_MIN), str(I64_MAX), "-0"],
    "i32": ["-2147483648", "2147483647", "-0"],
    "u32": ["0", "4294967295"],
    "u64": ["0", str(U64_MAX), str(I64_MAX + 1)],
}

TASK_FIELDS = [
    ("id", '"t-ok"'),
    ("name", '"Task"'),
    ("description", '"d"'),
    ("schedule", '{"type":"interval","minutes":60}'),
    ("actions", '[{"type":"read_file","path":"/nowhere"}]'),
    ("enabled", "false"),
]


def obj(pairs, sep=",", colon=":"):
    return "{" + sep.join(f"{json.dumps(k)}{colon}{v}" for k, v in pairs) + "}"


def task_text(overrides=None, extra=None, drop=None, repeat=None):
    """A task's JSON text: the fields above with some replaced, dropped or given twice."""
    overrides = overrides or {}
    pairs = []
    for key, value in TASK_FIELDS:
        if key == drop:
            continue
        if repeat and key in repeat:
            pairs.append((key, repeat[key]))
        pairs.append((key, overrides.get(key, value)))
    pairs += extra or []
    return obj(pairs)


class Corpus:
    def __init__(self, table):
        self.table = table
        self.lines = []

    def mode(self, name):
        row = self.table.get(name)
        return row["mode"] if row else "sync"

    def next_id(self, name):
        n = len(self.lines) + 1
        return f'"A{n}"' if self.mode(name) == "async" else f'"L{n}"'

    def raw(self, data):
        """A line as bytes, exactly as written."""
        if isinstance(data, str):
            data = data.encode("utf-8", "surrogatepass")
        assert b"\n" not in data
        self.lines.append(data)

    def call(self, name, args=None, id_text=None, args_text=None):
        """{"id":…,"cmd":name,"args":{…}} in the compact form; args as (key, JSON text) pairs."""
        id_text = id_text or self.next_id(name)
        if args_text is None:
            args_text = obj(args.items() if isinstance(args, dict) else (args or []))
        self.raw('{"id":' + id_text + ',"cmd":' + json.dumps(name) + ',"args":' + args_text + "}")

    def call_text(self, name, make):
        """A line of another form, made from the id the line gets."""
        self.raw(make(self.next_id(name)))


def good_args(row, name):
    args = {}
    for p in row["params"]:
        if p["optional"]:
            continue
        args[p["key"]] = good_value(p)
    return args


def good_value(p):
    if p["type"] == "record:BackgroundTask":
        return task_text()
    if p["type"] == "record_list:ComputerAction":
        return '[{"type":"click","x":1,"y":2}]'
    return GOOD[p["type"]]


def argument_checks(c, name, row):
    """Lines every command's argument checks refuse before its body runs."""
    params = row["params"]
    good = good_args(row, name)
    # Each required key missing, the keys before it right.
    for i, p in enumerate(params):
        if p["optional"]:
            continue
        before = [(q["key"], good_value(q)) for q in params[:i] if not q["optional"]]
        c.call(name, before)
        # The key present as null (which a parameter of any JSON takes), and under its snake_case
        # name or another case instead of its own.
        if p["type"] != "any":
            c.call(name, before + [(p["key"], "null")])
        c.call(name, before + [(p["key"][0].upper() + p["key"][1:], good_value(p))])
        snake = "".join("_" + ch.lower() if ch.isupper() else ch for ch in p["key"])
        if snake != p["key"]:
            c.call(name, before + [(snake, good_value(p))])
        # A bytes payload in place of the arguments.
        if i == 0:
            for payload in ('"aGk="', '"not base64!"', "5", '"aGk"', "null"):
                c.call_text(name, lambda id_text: '{"id":' + id_text + ',"cmd":' + json.dumps(name) + ',"bytes":' +
                            payload + "}")
            c.call(name, args_text="[]")
            c.call(name, args_text='"text"')
            c.call(name, args_text="null")
    # The first refusal written in the reader's other forms: with spaces and tabs, keys in another
    # order, beside a key no row knows, and a right value repeated by a wrong one (the last wins).
    first_required = next((p for p in params if not p["optional"]), None)
    if first_required and first_required["type"] != "any":
        wrong = WRONG[first_required["type"]][0] if first_required["type"] in WRONG else "5"
        args = dict(good)
        args[first_required["key"]] = wrong
        pairs = list(args.items())
        c.call_text(name, lambda id_text: '{ "id" : ' + id_text + ' , "cmd" : ' + json.dumps(name) + ' , "args" : ' +
                    obj(pairs, sep=" , ", colon=" : ") + " }")
        c.call_text(name, lambda id_text: '{\t"id":\t' + id_text + ',\t"cmd":' + json.dumps(name) + ',"args":' +
                    obj(pairs, sep=",\t") + "}\r")
        c.call_text(name, lambda id_text: '{"args":' + obj(pairs) + ',"cmd":' + json.dumps(name) + ',"id":' + id_text + "}")
        c.call(name, pairs + [("noSuchKey", '{"a":[1]}')])
        c.call(name, [(k, v) for k, v in good.items()] + [(first_required["key"], wrong)])
    # The name in another case, or with a space: no such command.
    c.call(name.upper(), list(good.items()))
    c.call(name + " ", list(good.items()))
    # Each parameter of a wrong type, the others right.
    for i, p in enumerate(params):
        wrong = WRONG.get(p["type"], [])
        if p["type"] == "record:BackgroundTask":
            wrong = ["5", '"task"', "[]", "{}"]
        if p["type"] == "record_list:ComputerAction":
            wrong = ["{}", '"x"', "[5]", "[[1]]", "[{}]", '[{"type":5}]']
        for value in wrong:
            args = dict(good)
            args[p["key"]] = value
            c.call(name, list(args.items()))
        # Out of range integers that the fast reading does not take as they are.
        if p["type"] in ("u32", "u64", "i32", "i64"):
            args = dict(good)
            args[p["key"]] = "100000000000000000000000"
            c.call(name, list(args.items()))
    # A string argument that is deeper than a string, within the bound.
    text_params = [p for p in params if p["type"] == "text"]
    if text_params:
        args = dict(good)
        args[text_params[0]["key"]] = "[" * 100 + "]" * 100
        c.call(name, list(args.items()))
    # Nesting past the bound inside the arguments: refused before parsing.
    deep_key = params[0]["key"] if params else "x"
    c.call(name, [(deep_key, "[" * MAX_DEPTH + "]" * MAX_DEPTH)])
    # Text that is not UTF-8, and lone halves of surrogate pairs, in an argument.
    key = text_params[0]["key"] if text_params else "x"
    c.call_text(name, lambda id_text: b'{"id":' + id_text.encode() + b',"cmd":' + json.dumps(name).encode() +
                b',"args":{"' + key.encode() + b'":"a\xff\xfeb"}}')
    c.call(name, [(key, '"\\ud800"')])
    c.call(name, [(key, '"x\\udfff"')])
    c.call(name, [(key, '"\\ud83d"')])


def bodies(c, name, row):
    """Lines that reach a command's body (BODIES only)."""
    params = row["params"]
    for args in BODIES[name]:
        c.call(name, list(args.items()))
        # The same arguments written with spaces, and in reverse key order.
        c.call_text(name, lambda id_text: '{ "id" : ' + id_text + ' , "cmd" : ' + json.dumps(name) +
                    ' , "args" : ' + obj(args.items(), sep=" , ", colon=" : ") + " }")
        c.call_text(name, lambda id_text: '{"args":' + obj(reversed(list(args.items()))) + ',"cmd":' + json.dumps(name) +
                    ',"id":' + id_text + "}")
        # An extra key, ignored.
        c.call(name, list(args.items()) + [("extraKey", '{"deep":[1,2,{"x":null}]}')])
        # A repeated argument whose last value is right.
        if args:
            first = next(iter(args))
            c.call(name, [(first, "12345")] + list(args.items()))
    # Every optional key as null.
    optional = [p for p in params if p["optional"]]
    if optional and {} in BODIES[name]:
        base = good_args(row, name)
        base.update(BODIES[name][-1])
        for p in optional:
            base[p["key"]] = "null"
        c.call(name, list(base.items()))
    # "args" left out, and as an empty object, for rows whose bodies run without arguments.
    if {} in BODIES[name]:
        c.call_text(name, lambda id_text: '{"id":' + id_text + ',"cmd":' + json.dumps(name) + "}")
        c.call_text(name, lambda id_text: '{"cmd":' + json.dumps(name) + ',"id":' + id_text + ',"args":{ }}')
        c.call_text(name, lambda id_text: '{"id":' + id_text + ',"cmd":' + json.dumps(name) + ',"bytes":""}')


def integer_edges(c, name, row):
    """Integers at the edges of their types that the check takes, for every integer parameter."""
    good = good_args(row, name)
    params = row["params"]
    for i, p in enumerate(params):
        if p["type"] not in INT_EDGES:
            continue
        # A command outside BODIES gets a later key of the wrong type, which refuses the line before
        # the body: the refusal names that key only when this value was taken.
        refusing = [q for q in params[i + 1:] if not q["optional"] and WRONG.get(q["type"])]
        if name not in BODIES and not refusing:
            continue
        for value in INT_EDGES[p["type"]]:
            args = dict(good)
            args[p["key"]] = value
            if name not in BODIES:
                args[refusing[0]["key"]] = WRONG[refusing[0]["type"]][0]
            c.call(name, list(args.items()))


def ids(c):
    """Ids of every JSON type, on a command answered on the main loop and on an unknown one."""
    values = [
        "0", "1", "-1", str(I64_MIN), str(I64_MAX), str(I64_MAX + 1), str(U64_MAX), str(U64_MAX + 1),
        "100000000000000000000000", "1.5", "1.0", "-0", "-0.0", "1e2", "1E-2", "0.1", "123456789012345678",
        "1234567890123456789", '""', '"s"', '"a\\"b\\\\c"', '"\\u00e9"', '"\\u0041"', '"\\ud83d\\ude00"',
        '"caf\u00e9"', '"tab\\there"', '"\\/"', "true", "false", "null", "[]", "[1,\"two\",null]", "{}",
        '{"b":1,"a":2}', '{"n":{"m":[true]}}',
    ]
    for value in values:
        for name in ("conversations_list", "no_such_command", "memory_get_stats", "plugin:x"):
            c.call(name, [], id_text=value)
    # Bad ids of the line: unreadable, so the refusal carries null.
    for value in ["01", "-", "nul", "tru", "1.", ".5", "+1", "0x10", "'s'", '"open', "NaN", "Infinity"]:
        c.raw('{"id":' + value + ',"cmd":"conversations_list"}')
    # An id too deep to read, on a line too deep; and one deep but within the bound.
    c.raw('{"id":' + "[" * (MAX_DEPTH + 1) + "]" * (MAX_DEPTH + 1) + ',"cmd":"conversations_list"}')
    c.raw('{"id":' + "[" * (MAX_DEPTH - 1) + "]" * (MAX_DEPTH - 1) + ',"cmd":"conversations_list"}')
    c.raw('{"id":' + "[" * MAX_DEPTH + "]" * MAX_DEPTH + ',"cmd":"conversations_list"}')
    # No id at all.
    c.raw('{"cmd":"conversations_list"}')
    c.raw('{"cmd":"no_such_command","args":{}}')


# Lines of every shape the reader knows, with `{cmd}` and `{id}` filled in.
SHAPES = [
    '{{"id":{id},"cmd":"{cmd}","args":{{}}}}',
    '{{"id":{id},"cmd":"{cmd}"}}',
    '{{"cmd":"{cmd}","id":{id}}}',
    '{{"cmd":"{cmd}","args":{{}},"id":{id}}}',
    '{{"args":{{}},"cmd":"{cmd}","id":{id}}}',
    '{{ "id": {id}, "cmd": "{cmd}", "args": {{ }} }}',
    '{{\t"id":\t{id},\t"cmd":\t"{cmd}"\t}}',
    '{{"id":{id},"cmd":"{cmd}","args":{{}}}}\r',
    '  {{"id":{id},"cmd":"{cmd}","args":{{}}}}',
    '{{"id":{id},"cmd":"{cmd}","args":{{}}}}   ',
    '{{"id":{id},"cmd":"{cmd}","args":{{}}}}\t\r',
    '{{\r"id"\r:\r{id}\r,\r"cmd"\r:\r"{cmd}"\r}}',
    '{{"id":{id},"cmd":"{cmd}","args":{{"k":1,"k":2}}}}',
    '{{"id":{id},"cmd":"{cmd}","args":{{"n":5,"neg":-5,"big":18446744073709551615,"f":0.1,"list":[1,"two",null,false]}}}}',
    '{{"id":{id},"cmd":"{cmd}","args":{{"huge":100000000000000000000000}}}}',
    '{{"id":{id},"cmd":"{cmd}","args":{{"inf":1e400}}}}',
    '{{"id":{id},"cmd":"{cmd}","args":{{"n":-0,"m":-0.0}}}}',
    '{{"id":{id},"cmd":"{cmd}","args":{{"list":[-0,1],"date":"2026-01-01","s":"a-0"}}}}',
    '{{"id":{id},"cmd":"{cmd}","args":{{"s":"\\ud83d\\ude00"}}}}',
    '{{"id":{id},"cmd":"{cmd}","args":{{"s":"\\u00e9\\n\\t\\"\\\\"}}}}',
    '{{"id":{id},"cmd":"{cmd}","args":{{"n":999999999999999999,"m":-999999999999999999}}}}',
    '{{"id":{id},"cmd":"{cmd}","args":{{"n":1000000000000000000,"m":-1000000000000000000}}}}',
    '{{"id":{id},"cmd":"{cmd}","args":{{"k":{{}},"l":[]}}}}',
    '{{"id":{id},"cmd":"{cmd}","args":{{"a":"b","c":"d"}},"extra":{{"deep":[1,2,3]}}}}',
    '{{"id":{id},"cmd":"{cmd}","extra":-0}}',
    '{{"id":{id},"cmd":"{cmd}","args":{{}},"args":{{"a":1}}}}',
    '{{"id":{id},"cmd":"{cmd}","args":{{ "a" : "b" }}}}',
    '{{"id":{id},"cmd":"{cmd}","bytes":"aGk="}}',
    '{{"id":{id},"cmd":"{cmd}","bytes":""}}',
    '{{"id":{id},"cmd":"{cmd}","bytes":"not base64!"}}',
    '{{"id":{id},"cmd":"{cmd}","bytes":5}}',
    '{{"id":{id},"cmd":"{cmd}","bytes":"aGk=","args":{{"x":1}}}}',
    '{{"id":{id},"cmd":"{cmd}","args":{{"x":1}}}} trailing',
    '{{"id":{id},"cmd":"{cmd}",}}',
    '{{"id":{id},"cmd":"{cmd}","args":{{"k":1,}}}}',
    '{{"id":{id},"cmd":"{cmd}","args":{{"k" 1}}}}',
    '{{"id":{id},"cmd":"{cmd}","args":{{}}}},',
    '{{"id":{id},"cmd":"{cmd}","args":{{}}}}}}',
    '{{"id":{id},"cmd":"{cmd}","args":{{}}',
    '{{"id":{id},"cmd":"{cmd}',
    '{{"id":{id},"cmd":"{cmd}"',
    '{{"id":{id},"cmd":"{cmd}"   ',
    '{{"id":{id},"cmd":"{cmd}"}}{{"id":{id},"cmd":"{cmd}"}}',
    '{{"id":{id},"cmd":"{cmd}","args":{{"s":"\\ud800"}}}}',
    '{{"id":{id},"cmd":"{cmd}","args":{{"s":"\\udc00x"}}}}',
    '{{"id":{id},"cmd":"{cmd}","args":{{"s":"\\x"}}}}',
    '{{"id":{id},"cmd":"{cmd}","args":{{"s":"tab\there"}}}}',
]


def shapes(c):
    # Sync rows (answered in line order), a sync row without parameters and an unknown name.
    # A text row reading one optional key, and async rows that refuse every shape's arguments.
    for name in ("memory_get_accuracy", "conversations_list", "no_such_command", "memory_read", "orchestrate_status",
                 "background_add_task"):
        for shape in SHAPES:
            c.raw(shape.format(id=c.next_id(name), cmd=name))
    # An async row without parameters whose answer no line changes.
    for shape in SHAPES:
        c.raw(shape.format(id=c.next_id("mcp_list_servers"), cmd="mcp_list_servers"))
    # Bytes that are not UTF-8 and control bytes, in every part of a line.
    for name in ("conversations_list", "no_such_command"):
        nid = c.next_id(name).encode()
        c.raw(b'{"id":' + nid + b',"cmd":"' + name.encode() + b'","args":{"s":"\xc3"}}')
        c.raw(b'{"id":' + c.next_id(name).encode() + b',"cmd":"' + name.encode() + b'","args":{"s":"\xed\xa0\x80"}}')
        c.raw(b'{"id":' + c.next_id(name).encode() + b',"cmd":"' + name.encode() + b'","args":{"s":"\xf4\x90\x80\x80"}}')
        c.raw(b'{"id":' + c.next_id(name).encode() + b',"cmd":"' + name.encode() + b'","args":{"s":"\xc0\xaf"}}')
        c.raw(b'{"id":' + c.next_id(name).encode() + b',"cmd":"' + name.encode() + b'","args":{"s":"a\x01b"}}')
        c.raw(b'{"id":' + c.next_id(name).encode() + b',"cmd":"' + name.encode() + b'","args":{"s":"a\x7fb"}}')
        c.raw(b'{"id":"\xff","cmd":"' + name.encode() + b'"}')
        c.raw(b'{"id":' + c.next_id(name).encode() + b',"cmd":"' + name.encode() + b'","x\xffy":1}')
    c.raw(b'{"id":7,"cmd":"bad\xffname"}')
    c.raw(b'\xef\xbb\xbf{"id":7,"cmd":"conversations_list"}')
    c.raw(b'{"id":7,"cmd":"conversations_list"}\x00')


def names(c):
    """Names of commands: unknown, near misses, escaped, plug-ins."""
    for name in ["", "x", "nope", "Conversations_list", "conversations_list ", " conversations_list",
                 "conversations-list", "conversationsList", "plugin:", "plugin:events|listen",
                 "plugin:shell|open", "plugin:x\"y", "pluginx", "caf\u00e9", "\u4e2d\u6587",
                 "\ud83d\ude00", "a\"b", "a\\b", "a/b", "tab\tname", "line\nbreak", "nul\u0000x",
                 "\u007f", "\u2028"]:
        c.raw('{"id":' + c.next_id("x") + ',"cmd":' + json.dumps(name) + "}")
        c.raw('{"id":' + c.next_id("x") + ',"cmd":' + json.dumps(name, ensure_ascii=False) + "}")
    for text in ['"\\u0063onversations_list"', '"conversations\\u005flist"', '"plugin\\u003ax"',
                 '"\\ud83d\\ude00"', '"\\ud800"', '"no\\/slash"']:
        c.raw('{"id":' + c.next_id("x") + ',"cmd":' + text + "}")
    # A name of every length around the fast reader's word size.
    for n in range(1, 34):
        c.raw('{"id":' + c.next_id("x") + ',"cmd":"' + ("n" * n) + '"}')
    # "cmd" of other types, or missing.
    for value in ["5", "null", "true", "[]", '["conversations_list"]', "{}", '{"cmd":"x"}']:
        c.raw('{"id":' + c.next_id("x") + ',"cmd":' + value + "}")
    c.raw('{"id":' + c.next_id("x") + "}")
    c.raw('{"id":' + c.next_id("x") + ',"args":{"n":-0}}')
    c.raw('{"id":' + c.next_id("x") + ',"command":"conversations_list"}')
    c.raw('{"id":' + c.next_id("x") + ',"cmd":"a","cmd":"conversations_list"}')
    c.raw('{"id":' + c.next_id("x") + ',"cmd":"conversations_list","cmd":"a"}')
    c.raw('{"id":1,"id":' + c.next_id("x") + ',"cmd":"conversations_list"}')
    c.raw('{"id":' + c.next_id("x") + ',"cmd":"conversations_list","id":2}')


def not_objects(c):
    for text in ["[1,2]", '"just text"', "5", "true", "null", "[]", '[{"id":1,"cmd":"x"}]', "{}", "{ }",
                 '{"cmd":""}', "}", "{", "[", ":", ",", "x", "#", "//", "/* */", '{"id":1,"cmd":"x"',
                 "{'id':1,'cmd':'x'}", "{id:1,cmd:\"x\"}"]:
        c.raw(text)
    # Blank lines get no answer; lines of other control bytes are refused.
    for text in ["", " ", "\t", "\r", " \t \r", "   ", "\f", "\v", "\x00", " x"]:
        c.raw(text)
    # Depth at and past the bound, in every part of the line.
    for depth in (MAX_DEPTH - 2, MAX_DEPTH - 1, MAX_DEPTH):
        c.raw('{"id":' + c.next_id("x") + ',"cmd":"x","args":{"x":' + "[" * depth + "]" * depth + "}}")
    c.raw("[" * 300 + "]" * 300)
    c.raw("[" * 100000 + "]" * 100000)
    c.raw('{"id":' + c.next_id("x") + ',"cmd":"x","extra":' + "[" * MAX_DEPTH + "]" * MAX_DEPTH + "}")
    c.raw('{"id":' + c.next_id("x") + ',"cmd":"x","args":{"x":' + '{"a":' * (MAX_DEPTH - 1) + "1" +
          "}" * (MAX_DEPTH - 1) + "}}")
    c.raw('{"id":' + c.next_id("x") + ',"cmd":"x","args":{"x":' + "[" * 5000 + "}}")
    c.raw('{"id":' + c.next_id("x") + ',"cmd":"x","args":{"x":"' + "[" * 5000 + '"}}')
    # Brackets in strings do not count toward the depth.
    c.raw('{"id":' + c.next_id("x") + ',"cmd":"x","args":{"x":"' + "[{" * 400 + '\\"' + '"}}')


def long_lines(c):
    """Lines longer than one read of standard input, and a long name."""
    words = " ".join(f"w{i}" for i in range(12000))
    c.call("word_count", [("text", json.dumps(words))])
    c.call("word_count", [("pad", json.dumps("p" * 70000)), ("text", '"a b c"')])
    c.call("word_count", [("text", json.dumps("\u00e9 " * 20000, ensure_ascii=False))])
    c.raw('{"id":' + c.next_id("x") + ',"cmd":"' + "n" * 3000 + '"}')
    c.call("memory_get_accuracy", [("k" + str(i), str(i)) for i in range(4000)])


def repeated_keys_in_tasks(c):
    """Tasks whose objects repeat a key: the tasks file refuses each of them."""
    n = 0

    def next_task_id():
        nonlocal n
        n += 1
        return f'"dup-{n}"'

    for key, first in TASK_FIELDS:
        tid = next_task_id()
        c.call("background_add_task", [("task", task_text(overrides={"id": tid}, repeat={key: first if key != "id" else '"x"'}))])
    # Repeats inside the schedule and inside an action.
    for schedule in ['{"type":"interval","minutes":60,"minutes":61}', '{"type":"interval","type":"interval","minutes":5}',
                     '{"type":"daily","hour":1,"minute":2,"hour":3}']:
        c.call("background_add_task", [("task", task_text(overrides={"id": next_task_id(), "schedule": schedule}))])
    for actions in ['[{"type":"read_file","path":"/a","path":"/b"}]',
                    '[{"type":"read_file","path":"/a"},{"type":"ask_ai","prompt":"p","prompt":"q"}]',
                    '[{"type":"custom","tool":"t","args":{"a":1,"a":2}}]',
                    '[{"type":"custom","tool":"t","args":{},"args":{"b":1}}]']:
        c.call("background_add_task", [("task", task_text(overrides={"id": next_task_id(), "actions": actions}))])
    # A repeated key that no task has, ignored as unknown keys are; and one outside the task.
    c.call("background_add_task", [("task", task_text(overrides={"id": next_task_id()},
                                                        extra=[("other", "1"), ("other", "2")]))])
    c.call("background_add_task", [("task", '{"a":1}'), ("task", task_text(overrides={"id": next_task_id()}))])
    # The same, written with spaces (the reader's other ways).
    c.call_text("background_add_task", lambda id_text: '{ "id": ' + id_text + ', "cmd": "background_add_task", "args": { "task": ' +
                task_text(overrides={"id": next_task_id()}, repeat={"name": '"n"'}) + " } }")
    c.call_text("background_add_task", lambda id_text: '{"id":' + id_text + ',"cmd":"background_add_task","args":{"task":' +
                task_text(overrides={"id": next_task_id(), "description": '"\\ud83d\\ude00"'}, repeat={"enabled": "true"}) + "}}")
    # Well-formed tasks, each with an id of its own, and faults the reader names.
    for i in range(3):
        c.call("background_add_task", [("task", task_text(overrides={"id": f'"ok-{i}"'}))])
    for overrides, drop in [({}, "id"), ({}, "schedule"), ({"id": "5"}, None), ({"enabled": '"no"'}, None),
                            ({"schedule": '{"type":"weekly"}'}, None), ({"schedule": '{"minutes":5}'}, None),
                            ({"schedule": '{"type":"daily","hour":300,"minute":0}'}, None),
                            ({"actions": '[{"type":"check_url","url":"u","expect_status":70000}]'}, None),
                            ({"actions": '{}'}, None), ({"actions": '[{"type":"fly"}]'}, None)]:
        c.call("background_add_task", [("task", task_text(overrides=overrides, drop=drop))])


def main():
    with open(TABLE, encoding="utf-8") as f:
        table = json.load(f)
    for name in BODIES:
        assert name in table, name
    c = Corpus(table)
    not_objects(c)
    ids(c)
    names(c)
    shapes(c)
    for name in sorted(table):
        row = table[name]
        argument_checks(c, name, row)
        integer_edges(c, name, row)
        if name in BODIES:
            bodies(c, name, row)
    repeated_keys_in_tasks(c)
    long_lines(c)
    # The stores' state after every line above, read in line order.
    for name in sorted(SYNC_STATEFUL):
        for args in BODIES[name]:
            c.call(name, list(args.items()))
    out = os.path.join(HERE, "requests.jsonl")
    with open(out, "wb") as f:
        for line in c.lines:
            f.write(line + b"\n")
    print(f"{len(c.lines)} lines, {os.path.getsize(out)} bytes -> {os.path.relpath(out, ROOT)}")


if __name__ == "__main__":
    main()
