#!/usr/bin/python3
"""Writes, on standard output, the SQL text of a small genuine knowledge pack
made from documentation that Debian ships offline:

- the AWS CLI's service models and examples (package awscli): aws_service and
  aws_command entities (options, required options, enumerations), aws_command
  chunks (one per operation) and aws_example chunks (one per example page);
- the gh and docker manual pages and the Dockerfile manual page (packages gh,
  docker.io), one chunk per command or Dockerfile instruction;
- the Compose file schema (package docker-compose), one chunk per service key.

Sources that are not installed are left out. The output is data for
kb-builder: `aws_pack.py | kb-builder sql <folder> /dev/stdin`.
"""
import argparse
import glob
import gzip
import html
import json
import os
import re
import sys

AWSCLI = "/usr/lib/python3/dist-packages/awscli"
DEFAULT_SERVICES = ["s3", "ec2", "iam", "lambda", "eks", "ecs", "ecr", "cloudfront", "ssm", "logs", "kms",
                    "sts", "route53", "secretsmanager", "dynamodb", "sqs", "sns"]

rows = []      # chunks: (domain, kind, version, key, title, text, source, idents)
entities = []  # (type, name, data, domain, version)
relations = []


def sql_text(s):
    return "'" + s.replace("\x00", "").replace("'", "''") + "'"


def plain(doc):
    """Model documentation is HTML: tags out, entities decoded, blanks folded."""
    text = re.sub(r"<[^>]+>", " ", doc or "")
    return re.sub(r"\s+", " ", html.unescape(text)).strip()


def xform(name):
    sys.path.insert(0, "/usr/lib/python3/dist-packages")
    from awscli.botocore import xform_name
    return xform_name(name, "-")


def add_aws(services):
    for service in services:
        models = sorted(glob.glob(f"{AWSCLI}/botocore/data/{service}/*/service-2.json"))
        if not models:
            continue
        with open(models[-1], encoding="utf-8") as f:
            model = json.load(f)
        cli = "s3api" if service == "s3" else service
        meta = model["metadata"]
        entities.append(("aws_service", cli, json.dumps({"title": meta.get("serviceFullName", ""),
                                                         "apiVersion": meta.get("apiVersion", "")}), "awscli", ""))
        shapes = model["shapes"]
        source_file = os.path.relpath(models[-1], AWSCLI)
        for op_name, op in model["operations"].items():
            command = xform(op_name)
            key = f"{cli} {command}"
            options, required, enums, lines = [], [], {}, []
            shape = shapes.get(op.get("input", {}).get("shape", ""), {})
            for member, spec in shape.get("members", {}).items():
                option = "--" + xform(member)
                options.append(option)
                target = shapes.get(spec.get("shape", ""), {})
                if member in shape.get("required", []):
                    required.append(option)
                if "enum" in target:
                    enums[option] = target["enum"]
                doc = plain(spec.get("documentation", ""))[:200]
                lines.append(f"{option}{' (required)' if option in required else ''}: {doc}")
            entities.append(("aws_command", key, json.dumps({"options": options, "required": required,
                                                             "enums": enums}), "awscli", ""))
            text = plain(op.get("documentation", ""))[:1500] + "\n" + "\n".join(lines)[:2500]
            rows.append(("awscli", "aws_command", "", key, f"aws {key}", text, f"{source_file}#{op_name}",
                         " ".join([key, command] + options)))
            example = f"{AWSCLI}/examples/{cli}/{command}.rst"
            if os.path.exists(example):
                with open(example, encoding="utf-8", errors="replace") as f:
                    body = f.read()[:3000]
                rows.append(("awscli", "aws_example", "", key, f"aws {key} example", body,
                             os.path.relpath(example, AWSCLI), " ".join([key] + sorted(set(re.findall(r"--[a-z0-9-]+", body))))))
        relations.append((cli, service, "same_as"))
    # The high-level s3 commands have examples but no model.
    for example in sorted(glob.glob(f"{AWSCLI}/examples/s3/*.rst")):
        command = os.path.basename(example)[:-4]
        if command.startswith("_"):
            continue
        with open(example, encoding="utf-8", errors="replace") as f:
            body = f.read()[:3000]
        rows.append(("awscli", "aws_example", "", f"s3 {command}", f"aws s3 {command} example", body,
                     os.path.relpath(example, AWSCLI), " ".join([f"s3 {command}"] + sorted(set(re.findall(r"--[a-z0-9-]+", body))))))


def roff_text(path):
    with gzip.open(path, "rt", encoding="utf-8", errors="replace") as f:
        source = f.read()
    out = []
    for line in source.splitlines():
        if line.startswith(".SH"):
            out.append("\n" + line[3:].strip().strip('"'))
        elif line.startswith((".", "'")):
            continue
        else:
            line = re.sub(r"\\f(\[[^]]*\]|\(..|.)", "", line)
            out.append(line.replace("\\-", "-").replace("\\(em", "-").replace("\\&", "").replace("\\", ""))
    return "\n".join(out).strip()


def add_man_pages():
    for path in sorted(glob.glob("/usr/share/man/man1/gh-*.1.gz") + ["/usr/share/man/man1/gh.1.gz"]):
        if not os.path.exists(path):
            continue
        command = os.path.basename(path)[:-5].replace("-", " ")
        text = roff_text(path)
        rows.append(("cicd", "gh_doc", "", command, command, text[:3000], path,
                     " ".join([command] + sorted(set(re.findall(r"--[a-z0-9-]+", text))))))
        entities.append(("gh_command", command, "{}", "cicd", ""))
    for path in sorted(glob.glob("/usr/share/man/man1/docker-*.1.gz")):
        command = os.path.basename(path)[:-5].replace("-", " ")
        text = roff_text(path)
        rows.append(("cicd", "docker_doc", "", command, command, text[:3000], path,
                     " ".join([command] + sorted(set(re.findall(r"--[a-z0-9-]+", text))))))
        entities.append(("docker_command", command, "{}", "cicd", ""))
    dockerfile = "/usr/share/man/man5/Dockerfile.5.gz"
    if os.path.exists(dockerfile):
        text = roff_text(dockerfile)
        # One chunk per instruction of the FORMAT section; the pieces of one
        # instruction (its forms and notes) stay together.
        section = text.split("\nFORMAT", 1)[-1].split("\nHISTORY", 1)[0]
        names = "FROM|MAINTAINER|RUN|CMD|LABEL|EXPOSE|ENV|ADD|COPY|ENTRYPOINT|VOLUME|USER|WORKDIR|ARG|ONBUILD|" \
                "STOPSIGNAL|HEALTHCHECK|SHELL"
        pieces = []
        for m in re.finditer(rf"^\s*({names})\b.*?(?=^\s*(?:{names})\b|\Z)", section, re.S | re.M):
            if pieces and pieces[-1][0] == m.group(1):
                pieces[-1][1] += "\n" + m.group(0).strip()
            else:
                pieces.append([m.group(1), m.group(0).strip()])
        seen = set()
        for instruction, body in pieces:
            if instruction in seen:
                continue
            seen.add(instruction)
            rows.append(("cicd", "dockerfile_doc", "", instruction, f"Dockerfile {instruction}", body[:3000],
                         dockerfile, instruction))
            entities.append(("dockerfile_instruction", instruction, "{}", "cicd", ""))


def add_compose_schema():
    path = "/usr/lib/python3/dist-packages/compose/config/compose_spec.json"
    if not os.path.exists(path):
        return
    with open(path, encoding="utf-8") as f:
        schema = json.load(f)
    service = schema.get("definitions", {}).get("service", {})
    for name, spec in service.get("properties", {}).items():
        text = json.dumps(spec, ensure_ascii=False)[:2000]
        rows.append(("cicd", "compose_schema", "", f"services.{name}", f"Compose service {name}", text, path,
                     f"services.{name} {name}"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--services", default=",".join(DEFAULT_SERVICES))
    args = parser.parse_args()
    add_aws([s for s in args.services.split(",") if s])
    add_man_pages()
    add_compose_schema()
    out = sys.stdout
    for i, (domain, kind, version, key, title, text, source, idents) in enumerate(rows, 1):
        out.write("insert into chunks(id, domain, kind, version, key, title, text, source, idents) values(%d, %s);\n"
                  % (i, ", ".join(sql_text(v) for v in (domain, kind, version, key, title, text, source, idents))))
    for e in entities:
        out.write("insert into entities(type, name, data, domain, version) values(%s);\n"
                  % ", ".join(sql_text(v) for v in e))
    for r in relations:
        out.write("insert into relations(src, dst, rel) values(%s);\n" % ", ".join(sql_text(v) for v in r))


if __name__ == "__main__":
    main()
