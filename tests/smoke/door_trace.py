#!/usr/bin/env python3
"""Proves by the system calls that files below a project are reached only through the door.

Every command of the harness's manifest runs once, as its own `dunmarrow-harness invoke`, under
`strace -f -e trace=%file`, on a small fixture: a git repository with one commit (CLAUDE.md,
AGENTS.md, a skill and a link inside), a second project, a boilerplate folder, an import folder
and `~/.claude` with one skill, plus a library record whose file lies in the project and an open
drift event. A command fails when one of its file calls other than readlink names a path strictly
below one of those roots by its absolute path; naming a root itself is allowed, and a child
process is left out from its execve on (git and the like read what they please).

The manifest names argument keys only: ARGUMENTS maps each key to a fixture value, and the test
fails when a command has a key the table lacks, so a new command is either covered or says what
it needs. Each command starts from the same fixture (restored from a copy), so none depends on
what another one did.

  door_trace.py HARNESS [COMMAND...]     (COMMAND: run only these)
"""
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

# Commands that are not run, each with its reason.
SKIPPED = {
    "cancel_long_task": "needs a task running in the same process; an invoke has none",
    "start_drift_watcher": "starts a watcher that outlives nothing in a one-call process; the look it "
                           "takes is covered by refresh_drift_for_project",
}

# For looking into a failure: DOOR_TRACE_KEEP=DIR keeps each command's trace there, and
# DOOR_TRACE_STACKS=1 adds each call's stack (strace -k).
KEEP_TRACES = os.environ.get("DOOR_TRACE_KEEP")
STRACE_EXTRA = ["-k"] if os.environ.get("DOOR_TRACE_STACKS") else []

# Fixtures traced side by side: the harness is single-threaded per call, and a machine has at least 2 cores.
WORKERS = 3

# File calls whose path arguments are not judged: readlink only reads where a link leads.
UNJUDGED_CALLS = {"readlink", "readlinkat"}
# Calls whose first quoted string is a link's text, not a path that is opened.
LINK_TEXT_FIRST = {"symlink", "symlinkat"}

SKILL_TEXT = """---
name: demo
description: A demo skill for the trace
---

# Demo

Use the demo.
"""

IMPORT_TEXT = """---
name: imported
description: A skill to import
---

# Imported

Body.
"""


def run(cmd, env, cwd=None, check=True):
    done = subprocess.run(cmd, env=env, cwd=cwd, capture_output=True, text=True)
    if check and done.returncode != 0:
        sys.exit(f"door_trace: {' '.join(cmd[:3])} failed ({done.returncode}): {done.stderr.strip()[:800]}")
    return done


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


class Fixture:
    """The folders, the registered projects and the rows the commands are run against."""

    def __init__(self, base, harness):
        self.base = base
        self.harness = harness
        self.home = os.path.join(base, "home")
        self.data = os.path.join(base, "data")
        work = os.path.join(base, "work")
        self.project = os.path.join(work, "project")
        self.other = os.path.join(work, "other")
        self.boilerplate = os.path.join(work, "boilerplate")
        self.imports = os.path.join(work, "import")
        self.home_claude = os.path.join(self.home, ".claude")
        self.new_project = os.path.join(work, "from-boilerplate")
        self.added = os.path.join(work, "added")
        self.roots = [self.project, self.other, self.boilerplate, self.imports, self.home_claude, self.new_project,
                      self.added]
        # Nothing listens on port 9 of loopback: a command that talks to a service fails at once.
        nowhere = "http://127.0.0.1:9"
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_DATA_HOME": self.data,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "LANG": "C.UTF-8",
            "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "detect_leaks=0"),
            "UBSAN_OPTIONS": os.environ.get("UBSAN_OPTIONS", ""),
            "DUNMARROW_ANTHROPIC_URL": nowhere,
            "DUNMARROW_GITHUB_API_URL": nowhere,
            "DUNMARROW_GITHUB_RAW_URL": nowhere,
            "DUNMARROW_GITHUB_WEB_URL": nowhere,
            "DUNMARROW_UPDATER_URL": nowhere,
            "DUNMARROW_SUPPORT_URL": nowhere,
            "GIT_CONFIG_NOSYSTEM": "1",
            "GIT_AUTHOR_NAME": "Trace",
            "GIT_AUTHOR_EMAIL": "trace@example.invalid",
            "GIT_COMMITTER_NAME": "Trace",
            "GIT_COMMITTER_EMAIL": "trace@example.invalid",
            "GIT_AUTHOR_DATE": "2026-01-01T00:00:00Z",
            "GIT_COMMITTER_DATE": "2026-01-01T00:00:00Z",
        }
        self.ids = {}

    def start(self):
        """One harness process answers the fixture's calls (`repl`), which is quicker than one
        process per call."""
        self.repl = subprocess.Popen([self.harness, "repl"], env=self.env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)

    def stop(self):
        self.repl.stdin.close()
        self.repl.wait()

    def invoke(self, name, args):
        self.repl.stdin.write(f"{name} {json.dumps(args)}\n")
        self.repl.stdin.flush()
        while True:
            line = self.repl.stdout.readline()
            if not line:
                sys.exit(f"door_trace: the harness ended while building the fixture ({name})")
            if line.startswith("ok "):
                return json.loads(line[3:])
            if line.startswith("err "):
                sys.exit(f"door_trace: building the fixture, {name} failed: {json.loads(line[4:])}")

    def make_files(self):
        p = self.project
        write(os.path.join(p, "CLAUDE.md"), "# Project\n\nUse the demo skill.\n")
        write(os.path.join(p, "AGENTS.md"), "# Agents\n\nBe brief.\n")
        write(os.path.join(p, ".claude/skills/demo/SKILL.md"), SKILL_TEXT)
        write(os.path.join(p, ".claude/agents/helper.md"), "---\nname: helper\ndescription: Helps\n---\n\nHelp.\n")
        write(os.path.join(p, ".gitignore"), "node_modules/\n")
        os.symlink("demo", os.path.join(p, ".claude/skills/demo-link"))
        os.symlink("CLAUDE.md", os.path.join(p, "GEMINI.md"))
        git = ["git", "-C", p]
        run(git + ["init", "-q", "-b", "main"], self.env)
        run(git + ["add", "-A"], self.env)
        run(git + ["commit", "-q", "-m", "feat: start the project"], self.env)

        os.makedirs(self.other)
        os.makedirs(self.added)
        write(os.path.join(self.boilerplate, "README.md"), "# {{PROJECT_NAME}}\n")
        write(os.path.join(self.boilerplate, "CLAUDE.md"), "# {{PROJECT_NAME}}\n\nBuilt by {{AUTHOR}}.\n")
        write(os.path.join(self.boilerplate, ".claude/skills/starter/SKILL.md"), SKILL_TEXT.replace("demo", "starter"))
        write(os.path.join(self.imports, "imported.md"), IMPORT_TEXT)
        write(os.path.join(self.imports, "nested/SKILL.md"), IMPORT_TEXT.replace("imported", "nested"))
        write(os.path.join(self.home_claude, "skills/home-skill/SKILL.md"), SKILL_TEXT.replace("demo", "home-skill"))
        write(os.path.join(self.home_claude, "CLAUDE.md"), "# Home\n")

    def register(self):
        project = self.invoke("add_project", {"name": "project", "path": self.project, "platform": "claude"})
        other = self.invoke("add_project", {"name": "other", "path": self.other, "platform": "claude"})
        self.ids["project"] = project["id"]
        self.ids["other"] = other["id"]
        # A library record whose file lies in the project, and one created in the library.
        imported = self.invoke("import_from_directory", {"path": os.path.join(self.project, ".claude/skills")})
        self.ids["skill"] = next(s["id"] for s in imported if s["name"] == "demo")
        made = self.invoke("create_skill", {"name": "made", "description": "Made in the library",
                                            "body": "# Made\n\nDo it.\n", "platforms": ["claude"],
                                            "triggers": [], "tags": ["trace"]})
        self.ids["made"] = made["id"]
        self.invoke("update_skill", {"id": made["id"], "updates": {"body": "# Made\n\nDo it twice.\n"}})
        versions = self.invoke("get_skill_history", {"skillId": made["id"]})
        self.ids["versions"] = [v["id"] for v in versions]
        portfolio = self.invoke("save_scanned_project", {"name": "project", "path": self.project, "hasGit": True,
                                                         "providersJson": "[]", "totalArtifacts": 2,
                                                         "healthScore": 50})
        self.ids["v2"] = portfolio
        todo = self.invoke("add_todo", {"projectId": portfolio, "title": "Trace the door"})
        self.ids["todo"] = todo["id"]
        self.invoke("deploy_skill", {"skillId": made["id"], "projectId": project["id"]})
        # The project's files tracked, then one changed behind the application's back: an open
        # drift event.
        scan = self.invoke("scan_project", {"path": self.project})
        self.ids["scan"] = scan
        self.invoke("upsert_inventory_from_scan", {"projectId": project["id"], "scanResult": scan})
        inventory = self.invoke("list_inventory", {"projectId": project["id"]})
        self.ids["item"] = inventory[0]["id"] if inventory else ""
        with open(os.path.join(self.project, "CLAUDE.md"), "a", encoding="utf-8") as f:
            f.write("\nChanged by hand.\n")
        events = self.invoke("refresh_drift_for_project", {"projectId": project["id"]})
        if not events:
            sys.exit("door_trace: the fixture has no open drift event")
        self.ids["event"] = events[0]["id"]
        self.ids["commits"] = self.invoke("get_git_timeline", {"projectPath": self.project})
        self.ids["artifacts"] = self.invoke("list_project_artifacts", {"projectPath": self.project})


class ByCommand:
    """A key that means different things to different commands: the value for each command that
    has it, and for any other command the default (none: the table lacks the key for it)."""

    def __init__(self, by_name, default=None):
        self.by_name = by_name
        self.default = default

    def value_for(self, name):
        return self.by_name.get(name, self.default)


def arguments(fx):
    """Each argument key of the manifest with the fixture value it takes."""
    p, ids = fx.project, fx.ids
    claude_md = os.path.join(p, "CLAUDE.md")
    skill_md = os.path.join(p, ".claude/skills/demo/SKILL.md")
    lift_items = [{"rel_path": "CLAUDE.md", "content": "# Lifted\n"},
                  {"rel_path": ".claude/skills/demo/SKILL.md", "content": SKILL_TEXT}]
    commits = ids["commits"]
    github = "https://github.com/trace/skills"
    return {
        "artifactType": "skill",
        "artifacts": ids["artifacts"],
        "backend": "minhash",
        "body": "# Body\n",
        "boilerplatePath": fx.boilerplate,
        "changelog": {"version": "1.0.0", "date": "2026-01-01", "groups": []},
        "commitHashes": [c["hash"] for c in commits],
        "commits": commits,
        "config": {"project_path": p, "project_name": "project", "project_description": "Traced",
                   "providers": ["claude", "cursor"], "skill_ids": [ids["made"]], "conventions": "Be brief."},
        "content": "# Project\n\nEdited.\n",
        "currentVersion": "1.0.0",
        "description": "Traced",
        "destName": "other",
        "destPath": fx.other,
        "destProjectPath": fx.other,
        "durationHours": 1,
        "enabled": True,
        "eventId": ids["event"],
        "filePath": ByCommand({"acknowledge_session_drift": skill_md, "collect_artifact": claude_md,
                     "read_artifact_content": claude_md, "write_artifact_content": claude_md}),
        "filter": {},
        "format": "markdown",
        "hasGit": True,
        "healthScore": 50,
        "id": ByCommand({"delete_skill": ids["skill"], "get_skill": ids["skill"], "lint_skill": ids["skill"],
               "save_skill_to_disk": ids["skill"], "sync_skill_to_origin": ids["skill"],
               "update_skill": ids["skill"], "delete_todo": ids["todo"], "toggle_todo": ids["todo"],
               "update_todo": ids["todo"], "delete_v2_project": ids["v2"], "get_project_status": ids["project"],
               "remove_project": ids["project"], "set_provider_enabled": "cursor"}),
        "includePinned": True,
        "included": False,
        "itemId": ids["item"],
        "itemIds": [ids["item"]],
        "items": ByCommand({"apply_lift": lift_items,
                  "collect_artifacts": [{"file_path": claude_md, "name": "collected", "description": "",
                                         "platforms": ["claude"], "tags": []}]}),
        "key": "sk-ant-trace",
        "label": "trace",
        "limit": 5,
        "maxDepth": 3,
        "minOccurrences": 1,
        "name": "traced",
        "onlyUnresolved": True,
        "path": ByCommand({"add_project": fx.added, "import_from_directory": fx.imports,
                 "parse_skill_file": skill_md, "save_scanned_project": p, "scan_project": p,
                 "update_project_health": p}),
        "plan": {"item_ids": [ids["item"]], "resolutions": []},
        "platform": "claude",
        "platforms": ["claude"],
        "priority": 1,
        "projectId": ByCommand({"add_todo": ids["v2"], "list_todos": ids["v2"]}, ids["project"]),
        "projectIds": [ids["project"], ids["other"]],
        "projectPath": p,
        "providersJson": "[]",
        "query": "demo",
        "relPaths": ["CLAUDE.md", "AGENTS.md", ".claude/skills/demo/SKILL.md"],
        "req": ByCommand({"create_project_from_boilerplate": {"boilerplate_path": fx.boilerplate, "dest_path": fx.new_project,
                                                    "project_name": "fresh", "artifact_ids": [ids["made"]],
                                                    "platforms": ["claude"],
                                                    "variables": [["PROJECT_NAME", "fresh"], ["AUTHOR", "me"]]},
                "request_provider_support": {"tool_name": "Trace", "url": "", "folder_convention": ".trace/", "use_case": "tracing",
                                             "app_version": "0.0.0"},
                "support_mailto": {"tool_name": "Trace", "url": "", "folder_convention": ".trace/", "use_case": "tracing",
                                             "app_version": "0.0.0"}}),
        "resolution": "keep_current",
        "ruleId": "no-copilot-instructions",
        "rootPath": os.path.dirname(p),
        "score": 60,
        "scanResult": ids["scan"],
        "skillFiles": {ids["skill"]: skill_md},
        "skillId": ids["made"],
        "skills": [{"name": "gh", "path": "skills/gh/SKILL.md", "content": SKILL_TEXT, "confidence": 1.0,
                    "detected_type": "skill"}],
        "sourceName": "project",
        "sourcePath": ByCommand({"copy_artifact": claude_md}, p),
        "sourceUrl": github,
        "tags": ["trace"],
        "targetProjectPath": fx.other,
        "targetProvider": "cursor",
        "task": "none",
        "testMessage": "use the demo",
        "title": "Traced",
        "token": "ghp_trace",
        "totalArtifacts": 2,
        "triggers": ["demo"],
        "updateInventory": True,
        "updates": {"description": "Updated"},
        "url": ByCommand({"fetch_url_content": "http://127.0.0.1:9/trace"}, github),
        "v1": ids["versions"][-1] if ids["versions"] else "",
        "v2": ids["versions"][0] if ids["versions"] else "",
        "version": "1.0.0",
        "versionId": ids["versions"][-1] if ids["versions"] else "",
    }


def payload_for(command, table):
    """The command's arguments from the table, or the keys the table lacks."""
    payload, missing = {}, []
    for arg in command["arguments"]:
        key = arg["key"]
        if key not in table:
            missing.append(key)
            continue
        value = table[key]
        if isinstance(value, ByCommand):
            value = value.value_for(command["name"])
            if value is None:
                missing.append(key)
                continue
        payload[key] = value
    return payload, missing


# "PID call(arguments) = result"; a call cut in two ("<unfinished ...>", "<... call resumed>")
# names its paths in the first part.
CALL_LINE = re.compile(r"^(\d+)\s+([a-z_0-9]+)\((.*)$")
QUOTED = re.compile(r'"((?:[^"\\]|\\.)*)"')


def unescape(text):
    return text.encode("latin-1", "backslashreplace").decode("unicode_escape").encode("latin-1").decode(
        "utf-8", "replace")


def breaches(trace_text, roots, exec_pid_root):
    """The file calls of the traced process tree that name a path strictly below a root, left out
    from each child's execve on."""
    execed = set()
    found = []
    prefixes = [r.rstrip("/") + "/" for r in roots]
    for line in trace_text.splitlines():
        m = CALL_LINE.match(line)
        if not m:
            continue
        pid, call, rest = m.group(1), m.group(2), m.group(3)
        if pid in execed:
            continue
        if call == "execve":
            if pid != exec_pid_root:
                execed.add(pid)
            continue
        if call in UNJUDGED_CALLS:
            continue
        strings = [unescape(s) for s in QUOTED.findall(rest)]
        if call in LINK_TEXT_FIRST and strings:
            strings = strings[1:]
        for s in strings:
            if any(s.startswith(prefix) for prefix in prefixes):
                found.append(f"{call}({s})")
    return found


def first_pid(trace_text):
    for line in trace_text.splitlines():
        m = CALL_LINE.match(line)
        if m:
            return m.group(1)
    return ""


def trace_commands(harness, commands, folder):
    """Builds one fixture in `folder` and traces each command on a fresh copy of it. Gives the
    lines of the commands that failed and the number traced."""
    base = os.path.join(folder, "fx")
    fx = Fixture(base, harness)
    fx.make_files()
    fx.start()
    fx.register()
    fx.stop()
    table = arguments(fx)
    snapshot = os.path.join(folder, "snapshot")
    shutil.copytree(base, snapshot, symlinks=True)

    failures, ran = [], 0
    for command in commands:
        name = command["name"]
        payload, missing = payload_for(command, table)
        if missing:
            failures.append(f"{name}: the trace's argument table has no value for {', '.join(missing)}")
            continue
        shutil.rmtree(base)
        shutil.copytree(snapshot, base, symlinks=True)
        log = os.path.join(folder, f"{name}.strace")
        done = run(["strace", "-f", "-qq", *STRACE_EXTRA, "-e", "trace=%file", "-o", log, harness, "invoke", name,
                    json.dumps(payload)], fx.env, cwd=folder, check=False)
        ran += 1
        with open(log, encoding="utf-8", errors="replace") as f:
            text = f.read()
        if KEEP_TRACES:
            shutil.copy(log, KEEP_TRACES)
        found = breaches(text, fx.roots, first_pid(text))
        if found:
            shown = "; ".join(sorted(set(found))[:8])
            failures.append(f"{name}: {len(found)} call(s) by path below a root: {shown}")
        if os.environ.get("DOOR_TRACE_VERBOSE"):
            outcome = "ok" if done.returncode == 0 else f"exit {done.returncode}: {done.stderr.strip()[:200]}"
            print(f"  {name}: {outcome}", flush=True)
    return failures, ran


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    harness = os.path.abspath(sys.argv[1])
    only = set(sys.argv[2:])
    if not shutil.which("strace"):
        sys.exit("door_trace: strace is not installed (scripts/setup.sh test installs it)")
    manifest = json.loads(run([harness, "manifest"], {"PATH": os.environ.get("PATH", "")}).stdout)
    chosen = [c for c in manifest if (not only or c["name"] in only) and c["name"] not in SKIPPED]
    skipped = [f"{name}: {why}" for name, why in SKIPPED.items() if not only or name in only]

    # A few workers, each with a fixture of its own (in its own folder) and its share of the
    # commands: every command still starts from the same fixture.
    workers = max(1, min(WORKERS, len(chosen)))
    with tempfile.TemporaryDirectory(prefix="door-trace-") as tmp:
        folders = [os.path.join(os.path.realpath(tmp), f"w{n}") for n in range(workers)]
        for folder in folders:
            os.makedirs(folder)
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            results = list(pool.map(lambda n: trace_commands(harness, chosen[n::workers], folders[n]), range(workers)))
    failures = sorted(line for lines, _ in results for line in lines)
    ran = sum(count for _, count in results)

    for line in skipped:
        print(f"door_trace: skipped {line}")
    for line in failures:
        print(f"door_trace: FAIL {line}")
    print(f"door_trace: {ran} command(s) traced, {len(failures)} failed, {len(skipped)} skipped")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
