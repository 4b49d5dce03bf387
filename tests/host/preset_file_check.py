#!/usr/bin/env python3
"""Independent reader of a saved preset file: byte-order mark, the header line, then exactly the
116 preset keys as key=value lines in table order, LF line ends, numbers without locale.
Prints the number of keys and exits 0 when the file is well formed; prints the fault and exits 1
otherwise."""
import re
import sys

KEYS = """domX f domY f domZ f resolution i sceneScale f maxParticles i fillHeight f gravity f flipRatio f
substeps i maxSubsteps i cfl f rk2 b viscosity f viscIters i damping f pressureIters i timeScale f
volumeStiff f sepStrength f cohesion f waveMode i waveAmp f waveSpacing f waveFreq f emitRate f
emitSpeed f windX f windY f vortex f turbulence f expRadius f expPower f wwEnable b wwRate f
wwThresh f wwMax i foamLife f sprayLife f bubbleLife f buoyancy f airDrag f colFriction f colBounce f
solidInteriors b colOffset i colSub i colGridFill i rigidVsCollider b gridByCell b cellSize f
meshRipple b poolGrow b rigidHydroTorque b showTips b quickFrames i vramGuard b vramReserveMB i
resimWW b rigidRighting f rippleHeight f rippleSize f rippleOctaves i rippleDecay f rippleSharp f
rippleSpeed f rippleSpread f rippleAngle f displayMax i particleSize f cloudCeiling i renderMax i
flatMode i dotCloud i emitterOnly i foamBind f foamBindRadius f ww2Preview i sprayAirTurb f wwSize f
psRenderMult f psFoamSize f psSpraySize f psBubbleSize f psMistSize f psFoamShape i psSprayShape i
psBubbleShape i psMistShape i psSizeVar f psSizeAge f colorBySpeed b showWW b meshInViewport b
surfaceMesh b meshIsoLevel f meshSplatRadius f meshMode i meshDetail f meshSmooth f meshWeld b
meshColorMode i meshFoamLayer b meshFoamIso f meshMicroAmp f meshFeature f gridShow i gridAxis i
gridSlice f foamOn b splashOn b bubbleOn b mistOn b meshMicroScale f meshFoamRadius f
meshFoamDetail f""".split()
TABLE = list(zip(KEYS[0::2], KEYS[1::2]))
PATTERN = {"f": r"-?\d+\.\d{6}", "i": r"-?\d+", "b": r"[01]"}


def check(data):
    if len(TABLE) != 116:
        return "the checker's own table does not hold 116 keys"
    if not data.startswith(b"\xef\xbb\xbf"):
        return "no byte-order mark"
    if b"\r" in data:
        return "a CR in the file"
    text = data[3:].decode("utf-8")
    if not text.endswith("\n"):
        return "the last line has no line feed"
    lines = text[:-1].split("\n")
    if lines[0] != "# PellimarFluid preset v1":
        return "header line is %r" % lines[0]
    if len(lines) != 117:
        return "%d key lines, not 116" % (len(lines) - 1)
    for (key, kind), line in zip(TABLE, lines[1:]):
        name, sep, value = line.partition("=")
        if not sep or name != key:
            return "line %r where key %s belongs" % (line, key)
        if not re.fullmatch(PATTERN[kind], value):
            return "value %r of %s is not a %s value" % (value, key, kind)
    return None


def main():
    with open(sys.argv[1], "rb") as f:
        fault = check(f.read())
    if fault:
        print("bad preset: " + fault)
        return 1
    print("keys %d" % len(TABLE))
    return 0


if __name__ == "__main__":
    sys.exit(main())
