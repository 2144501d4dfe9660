# Renders chat templates the way chat templates are normally rendered: an
# immutable sandboxed Jinja environment with trim_blocks and lstrip_blocks, loop
# controls, a json.dumps-based tojson filter, raise_exception and strftime_now.
# Input on stdin: a JSON list of {"template": text, "context": object}.
# Output: a JSON list of {"text": rendered} or {"error": message}.
import json
import sys
from datetime import datetime

import jinja2
import jinja2.ext
from jinja2.sandbox import ImmutableSandboxedEnvironment


def raise_exception(message):
    raise jinja2.exceptions.TemplateError(message)


def tojson(x, ensure_ascii=False, indent=None, separators=None, sort_keys=False):
    return json.dumps(x, ensure_ascii=ensure_ascii, indent=indent, separators=separators, sort_keys=sort_keys)


def strftime_now(format):
    return datetime.now().strftime(format)


env = ImmutableSandboxedEnvironment(trim_blocks=True, lstrip_blocks=True, extensions=[jinja2.ext.loopcontrols])
env.filters["tojson"] = tojson
env.globals["raise_exception"] = raise_exception
env.globals["strftime_now"] = strftime_now

results = []
for case in json.load(sys.stdin):
    try:
        results.append({"text": env.from_string(case["template"]).render(**case["context"])})
    except Exception as e:  # every failure is a result to compare
        results.append({"error": type(e).__name__ + ": " + str(e)})
json.dump(results, sys.stdout, ensure_ascii=False)
