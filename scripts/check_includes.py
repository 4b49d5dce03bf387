#!/usr/bin/env python3
"""check_includes.py [root]: checks the include direction between the folders of the tree.

The rule (it keeps every subsystem buildable and testable below the ones that use it):
- platform/ (the stand-ins) includes nothing of fluid/, maps/ or host/.
- fluid/kernels (the device code) includes only fluid/kernels and platform/cuda.
- fluid/settings (the settings record, its ranges and chunks, the control table, the slider
  tracks' data) includes only fluid/settings, fluid/kernels, fluid/plugin_exports.h and platform/.
- fluid/plugin_exports.h (the fluid plug-in's exports for the host program, declared once for
  both sides) includes nothing of the tree, so every folder may include it; host/ includes
  nothing else of fluid/ or maps/: the host knows the plug-ins only by their exports.
- No cycle among the folders fluid/engine, fluid/kernels, fluid/settings, fluid/scene,
  fluid/colliders, fluid/display, fluid/object, fluid/files, fluid/whitewater, fluid/mesher,
  fluid/substances, fluid/panel, fluid/diagnostics, maps, host and each platform/<name>: if folder
  A includes a header of folder B, B never reaches A.

The layering this gives the fluid plug-in, from the bottom up:
  platform/* < fluid/kernels < fluid/settings < fluid/engine
    < fluid/whitewater, fluid/mesher, fluid/substances
    < fluid/scene < fluid/colliders < fluid/display < fluid/object < fluid/files < fluid/panel
    < fluid/diagnostics
- fluid/engine is below the subsystem folders. The step's passes are rows of one pass table
  (fluid/engine/step_pass_table.h) that each folder adds to from its own files when the library
  loads; the buffer groups of the higher folders register the same way.
- fluid/scene holds the picks: the scene node lists the user picked (colliders, floating bodies,
  emitters, fill shapes, material sources), their saved record, and the fluid object's class
  identity by which a pick skips fluid nodes. It is process-wide state that the object and the
  folders above read; it reaches none of them.
- fluid/colliders holds the stages that stamp scene nodes into the object's grid and move its
  domain: the collider and shape voxelisers, the substep sampling, the floating bodies and their
  contacts, the domain motion. Each works on its own records (ColliderGrids, DomainMotionState)
  and a DomainView of the object (settings, grid, world-to-domain transform), never on the object.
- fluid/display holds what an object shows: its display arrays (DisplayArrays), the point cloud,
  the render items, the legacy viewport drawing, the colour ramps and the speed-colour
  statistics. They take the display arrays and the settings record; the object's side of them
  (fluid/object/display_stage.h) reads the object and hands them its arrays.
- A stage whose signature takes the scene object (PellimarFluidObject&) or the settings record
  (FluidSettings) is the scene object's side of that stage and lives in fluid/object, named for
  the stage (step_setup.cpp, whitewater_step_fill.cpp, surface_mesh_stage.cpp); the engine calls
  it makes live in the owner folder, which fluid/object includes, never the other way round.
- fluid/files drives the object (bakes, offline simulation) and reads the settings, so it sits
  above fluid/object; what the object's evaluation needs from the files layer (the audio
  envelope) lives in fluid/object and the readers fill it.
- fluid/panel edits the settings, notifies the fluid objects and runs the exports, so it sits
  above them; the calls the object makes into the panel (opening and closing it, its slider tracks, the
  about window) are declared in fluid/object/panel_link.h and forward through a table that
  fluid/panel registers (the OBJ writer and the playback reader of fluid/files likewise, through
  fluid/object/files_link.h).
- fluid/diagnostics (the diagnostic log and the support report) only reads, but it reads
  everything: the engine, the settings and node lists, the panel's control table and window, and
  it writes through fluid/files. It sits on top; the scene object's writeDiag and the panel's
  report commands call it through fluid/object/diagnostics_link.h, a table fluid/diagnostics
  registers.

The linker holds the calls to the same layering: each fluid folder is its own static library,
and the normal build links each one whole into a shared object against only the folders below it
(fluid/CMakeLists.txt), so a call up the layers fails to link.

Reads the #include "..." lines of every .h, .inl, .cpp and .cu file (system includes <...> are not
looked at). Exit status 0 when the tree follows the rule; 1 with one line per fault otherwise.
Needs only Python 3; the test command runs it before any build.
"""
import os
import re
import sys

# fluid/plugin_exports.h is a unit of its own: one header.
FOLDERS = [
    "fluid/plugin_exports.h", "fluid/engine", "fluid/kernels", "fluid/scene", "fluid/colliders",
    "fluid/display", "fluid/object", "fluid/files", "fluid/whitewater", "fluid/mesher",
    "fluid/substances", "fluid/panel", "fluid/diagnostics", "maps", "host",
    "platform/cuda", "platform/max", "platform/win", "platform/nvml",
    "fluid/settings",
]
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def folder_of(path):
    """The checked folder a repository-relative path lies in, or None."""
    for f in FOLDERS:
        if path == f or path.startswith(f + "/"):
            return f
    if path.startswith("platform/"):
        parts = path.split("/")
        return "/".join(parts[:2]) if len(parts) > 2 else None
    return None


def scan(root):
    """Edges folder -> {included folder: [(file, line, target)]}."""
    edges = {}
    for top in ("fluid", "maps", "host", "platform"):
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith((".h", ".inl", ".cpp", ".cu")):
                    continue
                full = os.path.join(dirpath, name)
                rel = os.path.relpath(full, root).replace(os.sep, "/")
                src = folder_of(rel)
                if src is None:
                    continue
                with open(full, encoding="utf-8", errors="replace") as fh:
                    for n, line in enumerate(fh, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = m.group(1)
                        # An include of a name beside the file (no folder) stays in the folder.
                        if "/" not in target:
                            continue
                        dst = folder_of(target)
                        if dst is None or dst == src:
                            continue
                        edges.setdefault(src, {}).setdefault(dst, []).append((rel, n, target))
    return edges


def rule_faults(edges):
    faults = []
    for src, dsts in sorted(edges.items()):
        for dst, sites in sorted(dsts.items()):
            bad = False
            if src.startswith("platform/") and not dst.startswith("platform/"):
                bad = "platform/ includes nothing of fluid/, maps/ or host/"
            elif src == "fluid/kernels" and dst != "platform/cuda":
                bad = "fluid/kernels includes only fluid/kernels and platform/cuda"
            elif src == "fluid/settings" and dst not in ("fluid/kernels", "fluid/plugin_exports.h") \
                    and not dst.startswith("platform/"):
                bad = "fluid/settings includes only fluid/settings, fluid/kernels, fluid/plugin_exports.h and platform/"
            elif src == "fluid/plugin_exports.h":
                bad = "fluid/plugin_exports.h includes nothing of the tree"
            elif src == "host" and dst.startswith(("fluid/", "maps")) and dst != "fluid/plugin_exports.h":
                bad = "host/ includes of the plug-ins only fluid/plugin_exports.h"
            if bad:
                for rel, n, target in sites:
                    faults.append(f"{rel}:{n}: includes {target} ({bad})")
    return faults


def cycle_faults(edges):
    """One fault per strongly connected group of more than one folder (Tarjan)."""
    index, low, stack, on, groups = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in sorted(edges.get(v, {})):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    nodes = set(edges) | {d for ds in edges.values() for d in ds}
    for v in sorted(nodes):
        if v not in index:
            visit(v)
    faults = []
    for group in groups:
        lines = [f"folder cycle: {' <-> '.join(group)}"]
        for src in group:
            for dst in group:
                for rel, n, target in edges.get(src, {}).get(dst, []):
                    lines.append(f"  {rel}:{n}: includes {target}")
        faults.append("\n".join(lines))
    return faults


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    edges = scan(os.path.abspath(root))
    faults = rule_faults(edges) + cycle_faults(edges)
    for f in faults:
        print(f)
    if faults:
        print(f"check_includes: {len(faults)} fault(s)")
        return 1
    print("check_includes: include direction ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
