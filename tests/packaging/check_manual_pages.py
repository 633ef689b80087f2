#!/usr/bin/env python3
"""Checks the manual pages against the programs' own --help.

    check_manual_pages.py --velmaro-cli EXE --velmaro-cli-page PAGE [--velmaro EXE --velmaro-page PAGE]

velmaro-cli: the page lists exactly the commands `velmaro-cli --help` lists, and for each command
exactly the options and arguments `velmaro-cli COMMAND --help` shows. velmaro: the page's OPTIONS
section names exactly the options `velmaro --help` shows. Both pages must format without a groff
warning, and carry the sections EXIT STATUS, ENVIRONMENT and FILES.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys

HELP_OPTIONS = {"-h", "--help"}


def run(*command):
    environment = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    result = subprocess.run(command, capture_output=True, text=True, env=environment, timeout=120)
    if result.returncode != 0:
        raise SystemExit(f"{' '.join(command)} exited with {result.returncode}: {result.stderr}")
    return result.stdout


def help_sections(text):
    """CLI11 help: {section title: [entry lines]}; an entry starts with exactly two spaces."""
    sections = {}
    current = None
    for line in text.splitlines():
        if line and not line.startswith(" ") and line.endswith(":"):
            current = sections.setdefault(line[:-1], [])
        elif current is not None and re.match(r"  \S", line):
            current.append(line.strip())
    return sections


def cli_help_names(entries):
    """Names of CLI11 option entries: '-h,--help ...' gives -h and --help; 'callsigns TEXT ...' gives callsigns."""
    names = set()
    for entry in entries:
        names.update(entry.split()[0].split(","))
    return names


def unroff(text):
    return re.sub(r"\\f[BIRP]", "", text).replace("\\-", "-").replace("\\e", "\\").replace("\\&", "")


def page_sections(page):
    """{section name: lines} of .SH sections, and {subsection: lines} of the COMMANDS section."""
    sections, subsections = {}, {}
    section = subsection = None
    for line in page.splitlines():
        if line.startswith(".SH "):
            section, subsection = unroff(line[4:]).strip('"'), None
            sections[section] = []
        elif line.startswith(".SS ") and section == "COMMANDS":
            # The bold part names the command: "\fBvelmaro\-cli climate merge\fR [\fIOPTIONS\fR] ..."
            bold = re.match(r"\\fB(.*?)\\fR", line[4:])
            words = unroff(bold.group(1) if bold else line[4:]).split()
            subsection = " ".join(words[1:] if bold else words[1:2])
            subsections[subsection] = []
        elif section is not None:
            sections[section].append(line)
            if subsection is not None:
                subsections[subsection].append(line)
    return sections, subsections


def page_item_names(lines):
    """Names in the tags of .TP items: options (split at commas) and positional arguments."""
    names = set()
    for index, line in enumerate(lines[:-1]):
        if line == ".TP":
            tag = unroff(lines[index + 1])
            first = tag.split()[0].rstrip(",")
            names.add(first)
            names.update(word.rstrip(",") for word in tag.split()[1:] if re.match(r"--?[A-Za-z]", word))
    return names


def check_groff(page_path, problems):
    groff = shutil.which("groff")
    if groff is None:
        print("note: groff is not installed; the pages' formatting is not checked")
        return
    result = subprocess.run([groff, "-man", "-ww", "-z", "-Tutf8", page_path], capture_output=True, text=True)
    if result.returncode != 0 or result.stderr.strip():
        problems.append(f"{page_path}: groff warnings: {result.stderr.strip()}")


def check_common_sections(name, sections, problems):
    for required in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "ENVIRONMENT", "FILES"):
        if required not in sections:
            problems.append(f"{name}: no {required} section")
    if "VELMARO_RESOURCE_DIR" not in "\n".join(sections.get("ENVIRONMENT", [])):
        problems.append(f"{name}: ENVIRONMENT does not name VELMARO_RESOURCE_DIR")


def compare(what, from_help, from_page, problems):
    if from_help - from_page:
        problems.append(f"{what}: in the help, not in the page: {sorted(from_help - from_page)}")
    if from_page - from_help:
        problems.append(f"{what}: in the page, not in the help: {sorted(from_page - from_help)}")


def check_velmaro_cli(executable, page_path, problems):
    page = open(page_path, encoding="utf-8").read()
    sections, commands = page_sections(page)
    check_common_sections("velmaro-cli.1", sections, problems)
    check_groff(page_path, problems)
    top = help_sections(run(executable, "--help"))
    compare("velmaro-cli options", cli_help_names(top.get("Options", [])), page_item_names(sections["OPTIONS"]),
            problems)
    listed = {entry.split()[0] for entry in top.get("Subcommands", [])}
    if not listed:
        problems.append("velmaro-cli --help lists no commands")
    compare("velmaro-cli commands", listed, {name for name in commands if " " not in name}, problems)
    # A command's own commands ("climate merge") have subsections of their own.
    pending = sorted(listed & set(commands))
    while pending:
        command = pending.pop(0)
        own = help_sections(run(executable, *command.split(), "--help"))
        # Options, Positionals and any named option group.
        entries = [entry for title, lines in own.items() if title != "Subcommands" for entry in lines]
        from_help = cli_help_names(entries) - HELP_OPTIONS
        compare(f"velmaro-cli {command}", from_help, page_item_names(commands[command]), problems)
        inner = {f"{command} {entry.split()[0]}" for entry in own.get("Subcommands", [])}
        inner_on_page = {name for name in commands if name.startswith(command + " ") and
                         " " not in name[len(command) + 1:]}
        compare(f"velmaro-cli {command} commands", inner, inner_on_page, problems)
        pending.extend(sorted(inner & inner_on_page))


def check_velmaro(executable, page_path, problems):
    page = open(page_path, encoding="utf-8").read()
    sections, _ = page_sections(page)
    check_common_sections("velmaro.1", sections, problems)
    check_groff(page_path, problems)
    from_help = set()
    for line in run(executable, "--help").splitlines():
        match = re.match(r"\s+(-[-\w]+)(?:,\s*(-[-\w]+))?", line)
        if match:
            from_help.update(name for name in match.groups() if name)
    compare("velmaro options", from_help, page_item_names(sections.get("OPTIONS", [])), problems)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--velmaro-cli", required=True)
    parser.add_argument("--velmaro-cli-page", required=True)
    parser.add_argument("--velmaro")
    parser.add_argument("--velmaro-page")
    args = parser.parse_args()
    problems = []
    check_velmaro_cli(args.velmaro_cli, args.velmaro_cli_page, problems)
    if args.velmaro:
        check_velmaro(args.velmaro, args.velmaro_page, problems)
    for problem in problems:
        print("FAIL:", problem)
    if not problems:
        print("manual pages agree with the help")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
