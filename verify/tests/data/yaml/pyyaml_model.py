# PyYAML as the reference for the YAML subset reader. Values are written in the
# notation of the C++ tests: null, an `other` text bare, date"...", strings and
# keys as JSON strings, [a, b] and {"k": v}.
#   pyyaml_model.py scalars    stdin: JSON list of plain scalar texts
#   pyyaml_model.py documents  DATA_DIR: the corpus and its mutations
import json
import os
import random
import sys

import yaml

resolver = yaml.resolver.Resolver()
constructor = yaml.constructor.SafeConstructor()


def q(s):
    return json.dumps(s, ensure_ascii=False)


def typed(text):
    """(kind, text) of a plain scalar by PyYAML's resolver and constructors."""
    tag = resolver.resolve(yaml.ScalarNode, text, (True, False))
    node = yaml.ScalarNode(tag, text)
    kind = tag.rsplit(':', 1)[1]
    if kind == 'null':
        return ('null', '')
    if kind == 'bool':
        return ('other', repr(constructor.construct_yaml_bool(node)))
    if kind == 'int':
        return ('other', str(constructor.construct_yaml_int(node)))
    if kind == 'float':
        return ('other', repr(constructor.construct_yaml_float(node)))
    if kind == 'timestamp':
        return ('date', text)
    return ('string', text)


def render_typed(kt):
    kind, text = kt
    return {'null': 'null', 'other': text, 'date': 'date' + q(text), 'string': q(text)}[kind]


class Unrepresentable(Exception):
    pass


def key_text(knode, mapping, source):
    if not isinstance(knode, yaml.ScalarNode):
        raise Unrepresentable('complex key')
    if not mapping.flow_style:
        return knode.value
    if knode.style is not None:
        return knode.value
    kind, text = typed(knode.value)
    implicit_pair = source[mapping.start_mark.index] != '{'
    if kind == 'string' or (kind == 'other' and not implicit_pair):
        return text
    return ''


def pairs_of(mapping, source):
    """(key text, value node) in PyYAML's merge order; merges in block maps only."""
    merged, own = [], []
    for k, v in mapping.value:
        if k.tag == 'tag:yaml.org,2002:merge' and not mapping.flow_style:
            if isinstance(v, yaml.MappingNode):
                merged.extend(pairs_of(v, source))
            elif isinstance(v, yaml.SequenceNode):
                sub = []
                for s in v.value:
                    if not isinstance(s, yaml.MappingNode):
                        raise yaml.constructor.ConstructorError(None, None, 'merge of a non-map')
                    sub.append(pairs_of(s, source))
                for p in reversed(sub):
                    merged.extend(p)
            else:
                raise yaml.constructor.ConstructorError(None, None, 'merge of a non-map')
        else:
            own.append((key_text(k, mapping, source), v))
    return merged + own


def render(node, source):
    if isinstance(node, yaml.ScalarNode):
        if node.style is None:
            return render_typed(typed(node.value))
        return q(node.value)
    if isinstance(node, yaml.SequenceNode):
        return '[' + ', '.join(render(c, source) for c in node.value) + ']'
    out = {}
    for k, v in pairs_of(node, source):
        out[k] = render(v, source)
    return '{' + ', '.join(q(k) + ': ' + v for k, v in out.items()) + '}'


def reference(text):
    """(rendering, None) or (None, why PyYAML gives no single document)."""
    try:
        docs = list(yaml.compose_all(text, Loader=yaml.SafeLoader))
        if len(docs) > 1:
            return None, 'documents'
        return (render(docs[0], text) if docs else 'null'), None
    except (yaml.YAMLError, Unrepresentable) as e:
        return None, type(e).__name__
    except RecursionError:
        return None, 'recursion'


def scalars():
    out = []
    for text in json.load(sys.stdin):
        try:
            out.append(render_typed(typed(text)))
        except Exception as e:  # constructor refuses what the resolver claimed
            out.append('error: ' + type(e).__name__)
    json.dump(out, sys.stdout)


# --- the document corpus and its mutations ---------------------------------------

SCALARS = ['0', '-12', '+7', '0x1F', '0o17', '017', '0b101', '1_000', '3.14', '-0.5', '1e3', '1.0e+3',
           '6.02e+23', '.inf', '-.Inf', '.NaN', 'yes', 'No', 'ON', 'off', 'True', 'FALSE', '~', 'null', 'Null',
           '2024-01-15', '2024-01-15T10:20:30Z', '2001-12-14 21:59:43.10 -5', '1:30', '190:20:30', 'a:b',
           'http://x.example/z?q=1#frag', 'value with  spaces', "'single ''quoted'''",
           '"double \\"quoted\\" \\t \\u00e9 \\x41 \\/"', '"emoji \\U0001F600"', "it's", '-dash', 'ümlaut é',
           '한국어 값', '"multi', 'x #not', "''", '""', 'a # comment', '12:30:45', '0.00001', '1_0.5_0',
           '"line\\nbreak"', "'a\\nb'", '-', '- item', '?q', '@at', '%p', '"\\e"', '"\\N\\_"', 'end:']
# Escapes that YAML has and the subset does not read: the load gives no value.
UNREAD_ESCAPES = ('\\e', '\\N', '\\_')

FLOWS = ['[a, 1, {b: c, d: [e, f]}, \'q\', "r"]', '{x: 1, y: [1, 2], z: ~}', '[]', '{}',
         '[a, b,]', '{a: 1,}', '[a: b, c]', '{1: x, true: y, ~: z, 2024-01-01: d}', '[1: x, k: y]',
         '{a, b}', '{cmd: a:b:c}', '[a:b, "c:d"]', '[\n  one,\n  two\n  ]', '{a: 1,\n   b: [2,\n   3]}',
         '[x, y] # trailing', '["a,b", \'c]d\', "{e}"]', '[[1, 2], [3, [4]]]', '{a: {b: {c: {}}}}',
         '[a, b', '{a: b: c}', '[a] x', '[ 1.5, -2, 0x10, .inf, null, No ]']

BLOCKS = ['|\n  a\n   b\n\n  c\n', '>\n  a\n  b\n\n  c\n   d\n  e\n', '|-\n  keep\n  lines\n\n',
          '|+\n  a\n\n\n', '>-\n  folded\n  text\n', '>+\n  x\n\n', '|2\n   three\n  two\n', '>1\n  x\n   y\n',
          '| # comment\n  # not a comment\n  text\n', '|\n\n  leading blank\n', '>\n  a\n\n\n  b\n',
          '|-\n  \ttab start\n', '|\n  trailing spaces   \n']


# Cases where the subset reads a value on purpose different from YAML's:
# an alias inside a flow collection is plain text, and a folded scalar drops
# its leading blank lines.
DIFFERS = 'differs'
FOLDED_LEADING_BLANK = '>\n\n  a\n\n\n  b\n'


def value_lines(lines):
    """Indices of "key: plain" lines."""
    out = []
    for i, line in enumerate(lines):
        s = line.strip()
        if ': ' in s and not s.startswith('#') and not s.startswith('- '):
            v = s.split(': ', 1)[1]
            if v and v[0] not in '\'"|>[{&*!#' and '#' not in v:
                out.append(i)
    return out


def key_lines(lines):
    out = []
    for i, line in enumerate(lines):
        s = line.strip().removeprefix('- ')
        k = s.split(':', 1)[0]
        if ':' in s and k and k != '<<' and k[0] not in '\'"#-[{' and k.strip() == k and '#' not in k:
            out.append(i)
    return out


def mutations(name, text, rnd):
    lines = text.split('\n')
    yield 'original', text, None
    for n in range(3):
        ls = [l + ' # note' if l.strip() and rnd.random() < 0.3 else l for l in lines]
        yield 'comments', '\n'.join(ls), None
    for n in range(3):
        ls = list(lines)
        for _ in range(4):
            i = rnd.randrange(len(ls))
            nxt = ls[i] if i < len(ls) else ''
            ind = len(nxt) - len(nxt.lstrip(' '))
            line = rnd.choice(['', ' ' * ind + '# inserted', '   ', '#'])
            if i and ls[i - 1].rstrip().endswith(('>', '>-', '>+')) and not line.strip():
                line = ' ' * ind + '# inserted'  # see FOLDED_LEADING_BLANK
            ls.insert(i, line)
        yield 'comment-lines', '\n'.join(ls), None
    vl = value_lines(lines)
    for n in range(12 if vl else 0):
        ls = list(lines)
        i = rnd.choice(vl)
        k, _ = ls[i].split(': ', 1)
        v = rnd.choice(SCALARS)
        ls[i] = k + ': ' + v
        yield 'scalar', '\n'.join(ls), ('escape outside the subset' if any(e in v for e in UNREAD_ESCAPES) else None)
    for n in range(4 if vl else 0):
        ls = list(lines)
        i = rnd.choice(vl)
        k, v = ls[i].split(': ', 1)
        ls[i] = k + ': ' + rnd.choice(['!!str ', '!Custom ', '!!int ']) + v
        yield 'tag', '\n'.join(ls), None
    kl = key_lines(lines)
    for n in range(4 if kl else 0):
        ls = list(lines)
        for i in rnd.sample(kl, min(3, len(kl))):
            ind = len(ls[i]) - len(ls[i].lstrip(' '))
            body = ls[i][ind:]
            dash = '- ' if body.startswith('- ') else ''
            body = body[len(dash):]
            k, rest = body.split(':', 1)
            quote = rnd.choice(['"', "'"])
            ls[i] = ' ' * ind + dash + quote + k + quote + ':' + rest
        yield 'quoted-keys', '\n'.join(ls), None
    for flow in FLOWS:
        yield 'flow', text.rstrip('\n') + '\nextra: ' + flow + '\n', None
    for block in BLOCKS:
        yield 'block-scalar', text.rstrip('\n') + '\nextra: ' + block + 'after: 1\n', None
    yield 'block-scalar', text.rstrip('\n') + '\nextra: ' + FOLDED_LEADING_BLANK + 'after: 1\n', DIFFERS
    body = text[4:] if text.startswith('---\n') else text
    yield 'markers', '---\n' + body, None
    yield 'markers', '--- # header\n' + body, None
    yield 'markers', '%YAML 1.1\n---\n' + body, 'directive'
    yield 'markers', body.rstrip('\n') + '\n...\n', 'end marker after a block mapping'
    yield 'markers', body + '---\nkind: Second\n', 'second document'
    yield 'tag', 'root: !!map\n  a: 1\n' + body, 'tag before a nested block'
    yield 'anchors', 'base: &base\n  a: 1\n  b: [x]\nuse:\n  <<: *base\n  b: 2\ncopy: *base\n' + body, None
    yield 'anchors', 'one: &one {a: 1}\ntwo: &two {a: 2, b: 2}\nm:\n  <<: [*one, *two]\n' + body, DIFFERS
    yield 'anchors', 'l: &l\n  - a\n  - b\nm: [*l]\n' + body, DIFFERS
    for n in range(10):
        ls = list(lines)
        i = rnd.randrange(len(ls))
        op = rnd.randrange(4)
        if op == 0:
            del ls[i]
        elif op == 1:
            ls.insert(i, ls[i])
        elif op == 2:
            ls[i] = ' ' * rnd.choice([1, 2, 4]) + ls[i]
        elif ls[i].startswith('  '):
            ls[i] = ls[i][2:]
        yield 'damage', '\n'.join(ls), None


def documents():
    data = sys.argv[2]
    out = []
    for name in sorted(os.listdir(data)):
        if not name.endswith(('.yaml', '.yml')):
            continue
        with open(os.path.join(data, name), encoding='utf-8') as f:
            text = f.read()
        rnd = random.Random(name)
        for n, (category, mutated, refusal) in enumerate(mutations(name, text, rnd)):
            expect, why = reference(mutated)
            differs = refusal == DIFFERS
            out.append({'name': '%s#%d' % (name, n), 'category': category, 'text': mutated,
                        'expect': expect, 'pyyamlRefuses': why, 'subsetDiffers': differs,
                        'subsetRefuses': None if differs else refusal})
    json.dump(out, sys.stdout, ensure_ascii=False)


if __name__ == '__main__':
    {'scalars': scalars, 'documents': documents}[sys.argv[1]]()
