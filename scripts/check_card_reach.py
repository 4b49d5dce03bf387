#!/usr/bin/env python3
"""check_card_reach.py [root]: checks that every launch function with two shapes has a test in
the card stage.

A launch function of fluid/kernels has two shapes when the CPU build and the card run it
differently (fluid/kernels/README.md): its body chooses with a conditional on PFX_CPU_SHAPES, or
names something the two builds define differently (what a conditional on PFX_CPU_SHAPES at
namespace scope defines in any file of fluid/kernels, the name_cpu.inl files it includes among
them: a CPU shape's kernels, hooks and host functions, a run length, a block size), or names a
function of its own file that does so (a kernel it launches, a helper it calls). The normal build
runs the CPU shape; only the card-branch flavour's test_card runs the card's, so a launch
function that no test of test_card reaches has a card shape that nothing runs.

A launch function is reached when a test source compiled into test_card (the DIRS and FILES of
its pfx_test call in tests/CMakeLists.txt, with the headers of tests/ it includes) names it, or
names a wrapper that reaches it: a function of the folders test_card links (fluid/engine,
fluid/whitewater, fluid/mesher, fluid/substances, fluid/kernels) whose body names the launch
function or another such wrapper. One documented wrapper is not a call by name: the frame step
runs the rows of its pass table (fluid/engine/step_pass_table.h) through runStepPhase, so what
a row names is reached from runStepPhase, for the rows that every step runs (no `wanted` gate:
a pass the settings must ask for is reached only by a test that names its functions). Names are
matched as identifiers (comments and strings left out), and functions that share a name are
taken together.

Exit status 0 when every such launch function is reached; 1 with one line per launch function
that is not, or when the launch functions or test_card's sources cannot be read.
"""

import os
import re
import sys

# The folders whose functions count as wrappers: the libraries test_card links.
WRAPPER_DIRS = ["fluid/engine", "fluid/whitewater", "fluid/mesher", "fluid/substances", "fluid/kernels"]
SOURCE_EXTS = (".cpp", ".cu", ".h", ".inl")
KEYWORDS = {"if", "for", "while", "switch", "return", "sizeof", "alignof", "decltype", "static_cast",
            "reinterpret_cast", "const_cast", "dynamic_cast", "defined", "catch", "noexcept"}


def strip_comments(text):
    """The text with comments and string and character literals blanked, keeping every line's
    length and the names of included files."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:j]))
            i = j
        elif c == "'" and i > 0 and text[i - 1].isalnum():
            out.append(c)  # a digit separator (1'000)
            i += 1
        elif c == '"' and re.match(r"\s*#\s*include\s*$", text[text.rfind("\n", 0, i) + 1:i]):
            j = text.find('"', i + 1)
            j = n if j < 0 else j + 1
            out.append(text[i:j])  # an included file's name stays
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * (j - i - 2) + c if j - i >= 2 else text[i:j])
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def matching(text, i, open_ch, close_ch):
    """The index just past the bracket that closes the one at text[i]; -1 when it is not closed."""
    depth = 0
    for j in range(i, len(text)):
        if text[j] == open_ch:
            depth += 1
        elif text[j] == close_ch:
            depth -= 1
            if depth == 0:
                return j + 1
    return -1


# A definition at namespace scope starts at the beginning of a line (the tree's format does not
# indent namespaces): its name, then its parameters, then its body.
DEF_RE = re.compile(r"^(?!#|namespace\b|struct\b|class\b|enum\b|union\b|typedef\b|using\b|return\b)"
                    r"[A-Za-z_][^;{}()=]*?\b([A-Za-z_]\w*)\s*\(", re.M)


def definitions(text):
    """(name, body) of every function defined at namespace scope in the comment-free text."""
    defs = []
    for m in DEF_RE.finditer(text):
        name = m.group(1)
        if name in KEYWORDS or name.startswith("PFX_"):
            continue
        close = matching(text, m.end() - 1, "(", ")")
        if close < 0:
            continue
        k = close
        # const, noexcept, attributes, a trailing return type: up to the body or the end.
        while k < len(text) and text[k] not in "{;=":
            k += 1
        if k >= len(text) or text[k] != "{":
            continue
        end = matching(text, k, "{", "}")
        if end < 0:
            continue
        defs.append((name, text[k:end]))
    return defs


CHOOSES_RE = re.compile(r"^\s*#\s*(?:if|elif)\b[^\n]*\bPFX_CPU_SHAPES\b", re.M)
IDENT_RE = re.compile(r"\b[A-Za-z_]\w*\b")
CONST_RE = re.compile(r"^(?:static\s+)?constexpr\s+[\w:<> ]+?\s+([A-Za-z_]\w*)\s*[=\[{]", re.M)


def shape_regions(text):
    """The text of each conditional on PFX_CPU_SHAPES at namespace scope (both of its branches)."""
    regions, depth, start_depth, lines = [], 0, None, []
    for line in text.split("\n"):
        s = line.strip()
        if re.match(r"#\s*if", s):
            depth += 1
            if start_depth is None and CHOOSES_RE.match(line) and not line.startswith((" ", "\t")):
                start_depth, lines = depth, []
                continue
        elif re.match(r"#\s*endif", s):
            if start_depth == depth:
                regions.append("\n".join(lines))
                start_depth = None
            depth -= 1
            continue
        if start_depth is not None:
            lines.append(line)
    return regions


def named_in(text):
    """The functions and constants defined at namespace scope in the comment-free text."""
    return {fn for fn, _ in definitions(text)} | set(CONST_RE.findall(text))


def shaped_names(kdir, texts):
    """Names defined differently by the two builds: at namespace scope inside a conditional on
    PFX_CPU_SHAPES of a file of fluid/kernels, or in a file such a conditional includes (the
    name_cpu.inl shapes)."""
    names = set()
    for name, text in texts.items():
        for region in shape_regions(text):
            names |= named_in(region)
            for inc in re.findall(r'#\s*include\s+"fluid/kernels/([^"]+)"', region):
                if inc in texts:
                    names |= named_in(texts[inc])
    return names


def two_shaped_launches(root):
    """{launch function: .cu file} of the launch functions with two shapes: those whose body
    chooses on PFX_CPU_SHAPES, names something the two builds define differently (a CPU shape's
    kernel, hook or host function; a run length or block size), or names a function of its own
    file that does (a kernel it launches, a helper it calls)."""
    kdir = os.path.join(root, "fluid", "kernels")
    texts = {}
    for name in sorted(os.listdir(kdir)):
        if name.endswith(SOURCE_EXTS):
            with open(os.path.join(kdir, name), encoding="utf-8") as f:
                texts[name] = strip_comments(f.read())
    shaped = shaped_names(kdir, texts)
    found = {}
    for name, text in texts.items():
        if not name.endswith(".cu"):
            continue
        local = {}
        for fn, body in definitions(text):
            local.setdefault(fn, set()).update(IDENT_RE.findall(body))
            if CHOOSES_RE.search(body):
                local[fn].add("PFX_CPU_SHAPES")
        two = {fn for fn, idents in local.items() if idents & (shaped | {"PFX_CPU_SHAPES"})}
        changed = True
        while changed:
            changed = False
            for fn, idents in local.items():
                if fn not in two and idents & two:
                    two.add(fn)
                    changed = True
        for fn in two:
            if fn.startswith("launch"):
                found[fn] = "fluid/kernels/" + name
    return found


def cmake_words(args):
    return re.findall(r'"[^"]*"|[^\s()]+', args)


def card_test_sources(root):
    """The test sources compiled into test_card, read from tests/CMakeLists.txt."""
    tests = os.path.join(root, "tests")
    with open(os.path.join(tests, "CMakeLists.txt"), encoding="utf-8") as f:
        text = "\n".join(line.split("#", 1)[0] for line in f.read().splitlines())
    variables = {"T": tests, "CMAKE_CURRENT_SOURCE_DIR": tests, "PROJECT_SOURCE_DIR": root}

    def expand(word):
        return re.sub(r"\$\{(\w+)\}", lambda m: variables.get(m.group(1), ""), word)

    sources = None
    for m in re.finditer(r"\b(set|list|pfx_test)\s*\(", text):
        end = matching(text, m.end() - 1, "(", ")")
        words = cmake_words(text[m.end():end - 1])
        if m.group(1) == "set" and words:
            variables[words[0]] = ";".join(expand(w) for w in words[1:])
        elif m.group(1) == "list" and len(words) == 4 and words[0] == "TRANSFORM" and words[2] in (
                "PREPEND", "APPEND"):
            items = [x for x in variables.get(words[1], "").split(";") if x]
            add = expand(words[3])
            items = [add + x if words[2] == "PREPEND" else x + add for x in items]
            variables[words[1]] = ";".join(items)
        elif m.group(1) == "pfx_test" and words and words[0] == "test_card":
            sources, mode = [], None
            for w in words[1:]:
                for item in expand(w).split(";"):
                    if item in ("DIRS", "FILES", "LIBS", "SHARDS"):
                        mode = item
                    elif not item:
                        continue
                    elif mode == "FILES":
                        sources.append(item)
                    elif mode == "DIRS" and os.path.isdir(item):
                        sources += [os.path.join(item, x) for x in sorted(os.listdir(item))
                                    if x.endswith((".cpp", ".cu"))]
    return sources


# The pass table: stepFrame runs every row of the step's pass table through runStepPhase
# (fluid/engine/step_pass_table.h), so what a row's functions name, runStepPhase reaches.
PASS_TABLE_RE = re.compile(r"^(?:static\s+)?(?:constexpr\s+|const\s+)*StepPassRow\s+\w+\s*\[\s*\]\s*=\s*\{", re.M)
PASS_RUNNER = "runStepPhase"


def wrapper_graph(root):
    """{function name: names its body mentions} over the folders test_card links, with the pass
    table's rows under the function that runs them."""
    graph = {}
    for d in WRAPPER_DIRS:
        full = os.path.join(root, d)
        for name in sorted(os.listdir(full)):
            if not name.endswith(SOURCE_EXTS):
                continue
            with open(os.path.join(full, name), encoding="utf-8") as f:
                text = strip_comments(f.read())
            for fn, body in definitions(text):
                graph.setdefault(fn, set()).update(IDENT_RE.findall(body))
            for m in PASS_TABLE_RE.finditer(text):
                end = matching(text, m.end() - 1, "{", "}")
                for row in pass_rows(text[m.end():end - 1]):
                    if len(row) > 3 and row[3].strip() == "nullptr":
                        graph.setdefault(PASS_RUNNER, set()).update(IDENT_RE.findall(",".join(row)))
    return graph


def split_top(text, sep=","):
    """The text cut at the separators outside brackets."""
    parts, depth, start = [], 0, 0
    for i, ch in enumerate(text):
        if ch in "([{":
            depth += 1
        elif ch in ")]}":
            depth -= 1
        elif ch == sep and depth == 0:
            parts.append(text[start:i])
            start = i + 1
    parts.append(text[start:])
    return parts


def pass_rows(table):
    """The fields of each row {phase, place, name, wanted, ready, run, skip} of a pass table."""
    rows = []
    for part in split_top(table):
        part = part.strip()
        if part.startswith("{") and part.endswith("}"):
            rows.append(split_top(part[1:-1]))
    return rows


def test_names(root, sources):
    """Every name the test sources mention, with the test folder's headers they include."""
    names, seen, todo = set(), set(), list(sources)
    while todo:
        path = os.path.normpath(todo.pop())
        if path in seen or not os.path.isfile(path):
            continue
        seen.add(path)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        names.update(IDENT_RE.findall(strip_comments(text)))
        for inc in re.findall(r'^\s*#\s*include\s+"([^"]+)"', text, re.M):
            for base in (os.path.dirname(path), os.path.join(root, "tests")):
                if os.path.isfile(os.path.join(base, inc)):
                    todo.append(os.path.join(base, inc))
                    break
    return names


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    launches = two_shaped_launches(root)
    if not launches:
        print("check_card_reach: no launch function with two shapes found in fluid/kernels")
        return 1
    sources = card_test_sources(root)
    if not sources:
        print("check_card_reach: no sources of test_card found in tests/CMakeLists.txt")
        return 1
    missing_files = [s for s in sources if not os.path.isfile(s)]
    if missing_files:
        for s in missing_files:
            print(f"check_card_reach: test_card source {os.path.relpath(s, root)} does not exist")
        return 1
    graph = wrapper_graph(root)
    reached, todo = set(), list(test_names(root, sources))
    while todo:
        fn = todo.pop()
        if fn not in reached:
            reached.add(fn)
            todo += graph.get(fn, ())
    faults = [f"{path}: {fn} has two shapes and no test of test_card (tests/CMakeLists.txt) reaches it"
              for fn, path in sorted(launches.items(), key=lambda x: (x[1], x[0])) if fn not in reached]
    for line in faults:
        print(line)
    if not faults:
        print(f"check_card_reach: {len(launches)} launch functions with two shapes, each reached by "
              f"test_card ({len(sources)} test sources)")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
