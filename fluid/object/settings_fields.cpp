/*
 * Maps each member of the FluidSettings record to a row of name, byte offset, element type,
 * element count and role, and sets any member from text by its name. makeField checks each row's
 * size against its member, and tableMatchesRecord checks that the rows run in rising offset order
 * without overlap and stay inside kFluidSettingsSize, so a wrong row stops the build rather than
 * corrupting the record at run time. setSettingFieldFromText splits an optional "[index]" off the
 * name, finds the row with findSettingField, and parses the text with the helper for the row's
 * type. It writes at the row's offset only after every element has parsed, so a rejected value
 * leaves the record as it was. pfxSetSettingByName exposes the same path to C callers on the
 * shared settingsBlock record, without the error text.
 */
#include "fluid/object/settings_fields.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using T = SettingFieldType;
using R = SettingFieldRole;

// Builds a row; a type or count that does not match the member's size stops the build.
consteval SettingField makeField(const char* name, size_t offset, T type, uint32_t count, R role,
                                 size_t memberSize) {
    // byteSize is the row's total size as the row type computes it from its type and count.
    SettingField f{name, uint32_t(offset), type, count, role};
    // Throwing inside a consteval function makes the call non-constant. A row whose type or count
    // disagrees with the member's sizeof is therefore a compile error.
    if (f.byteSize() != memberSize) throw "field table row does not match the FluidSettings member";
    return f;
}

// F stringifies the member identifier, so the text name accepted by setSettingFieldFromText is
// exactly the C++ member name, case included. The offset and size come straight from the record.
#define F(name, type, count, role) \
    makeField(#name, offsetof(FluidSettings, name), T::type, count, R::role, sizeof(FluidSettings::name))

// Rows must appear in rising member offset order, because tableMatchesRecord rejects any row that
// starts before the previous one ends. Utf16 counts are units including the terminator. Arrays
// such as channelRampMin take 5 elements, one per channel 0..4. Too many rows fail to compile.
// With too few, the value-initialised trailing rows sit at offset 0, which fails the order check.
constexpr std::array<SettingField, kSettingFieldCount> kFields = {{
    F(domX, Float32, 1, Setting),
    F(domY, Float32, 1, Setting),
    F(domZ, Float32, 1, Setting),
    F(resolution, Int32, 1, Setting),
    F(maxParticles, Int32, 1, Setting),
    F(fillHeight, Float32, 1, Setting),
    F(gravity, Float32, 1, Setting),
    F(flipRatio, Float32, 1, Setting),
    F(substeps, Int32, 1, Setting),
    F(maxSubsteps, Int32, 1, Setting),
    F(cfl, Float32, 1, Setting),
    F(rk2, Bool8, 1, Setting),
    F(viscosity, Float32, 1, Setting),
    F(viscIters, Int32, 1, Setting),
    F(damping, Float32, 1, Setting),
    F(pressureIters, Int32, 1, Setting),
    F(timeScale, Float32, 1, Setting),
    F(substepsUsed, Int32, 1, Status),
    F(holdText, Utf16, 128, Status),
    F(sharedRefSpeed, Float32, 1, Status),
    F(gpuTempC, Int32, 1, Status),
    F(displayPathBits, Int32, 1, Status),
    F(ventText, Utf16, 160, Status),
    F(fillShapeEmpty, Bool8, 1, Status),
    F(wwEnable, Bool8, 1, Setting),
    F(foamOn, Bool8, 1, Setting),
    F(splashOn, Bool8, 1, Setting),
    F(bubbleOn, Bool8, 1, Setting),
    F(mistOn, Bool8, 1, Setting),
    F(gridShow, Int32, 1, Setting),
    F(gridAxis, Int32, 1, Setting),
    F(gridSlice, Float32, 1, Setting),
    F(fsReserved1, Int32, 1, Reserved),
    F(fsReserved2, Int32, 1, Reserved),
    F(wwRate, Float32, 1, Setting),
    F(wwThresh, Float32, 1, Setting),
    F(wwMax, Int32, 1, Setting),
    F(foamLife, Float32, 1, Setting),
    F(sprayLife, Float32, 1, Setting),
    F(bubbleLife, Float32, 1, Setting),
    F(foamStreakSpacing, Float32, 1, Setting),
    F(foamStreakLength, Float32, 1, Setting),
    F(buoyancy, Float32, 1, Setting),
    F(airDrag, Float32, 1, Setting),
    F(volumeStiff, Float32, 1, Setting),
    F(sepStrength, Float32, 1, Setting),
    F(emitRate, Float32, 1, Setting),
    F(emitSpeed, Float32, 1, Setting),
    F(windX, Float32, 1, Setting),
    F(windY, Float32, 1, Setting),
    F(vortex, Float32, 1, Setting),
    F(turbulence, Float32, 1, Setting),
    F(cohesion, Float32, 1, Setting),
    F(waveMode, Int32, 1, Setting),
    F(waveAmp, Float32, 1, Setting),
    F(waveDir, Float32, 1, Setting),
    F(waveSpacing, Float32, 1, Setting),
    F(waveFreq, Float32, 1, Setting),
    F(thermalOn, Bool8, 1, Setting),
    F(surfaceCooling, Float32, 1, Setting),
    F(coreCooling, Float32, 1, Setting),
    F(heatConduction, Float32, 1, Setting),
    F(coldRigidity, Float32, 1, Setting),
    F(strandStretch, Float32, 1, Setting),
    F(strandTear, Float32, 1, Setting),
    F(granular, Bool8, 1, Setting),
    F(grainYield, Float32, 1, Setting),
    F(grainCohesion, Float32, 1, Setting),
    F(splashSpawn, Int32, 1, Setting),
    F(foamSpawn, Int32, 1, Setting),
    F(foamSpawnSpread, Float32, 1, Setting),
    F(wwEmitSpeedWeight, Float32, 1, Setting),
    F(wwEmitChurnWeight, Float32, 1, Setting),
    F(wwEmitConvergeWeight, Float32, 1, Setting),
    F(wwEmitEdgeWeight, Float32, 1, Setting),
    F(mistSpawn, Int32, 1, Setting),
    F(mistLife, Float32, 1, Setting),
    F(sandBed, Int32, 1, Setting),
    F(sandDepth, Int32, 1, Setting),
    F(meshShowPoints, Int32, 1, Setting),
    F(deepBubbles, Int32, 1, Setting),
    F(dotShape, Int32, 1, Setting),
    F(wwDotShape, Int32, 1, Setting),
    F(colQuality, Int32, 1, Setting),
    F(foamField, Int32, 1, Setting),
    F(laceSharpen, Float32, 1, Setting),
    F(fireOn, Bool8, 1, Setting),
    F(fireTempThreshold, Float32, 1, Setting),
    F(emberLife, Float32, 1, Setting),
    F(smokeLife, Float32, 1, Setting),
    F(fireReserved1, Float32, 1, Setting),
    F(fireReserved2, Float32, 1, Setting),
    F(fireReserved3, Float32, 1, Setting),
    F(bisectNoWarmStart, Bool8, 1, Setting),
    F(bisectNoAirScrub, Bool8, 1, Setting),
    F(bisectNoRestCalm, Bool8, 1, Setting),
    F(bisectLegacyViscosity, Bool8, 1, Setting),
    F(bisectNoSettleRamp, Bool8, 1, Setting),
    F(bisectNoVolumeCorrection, Bool8, 1, Setting),
    F(bisectNoSeparation, Bool8, 1, Setting),
    F(colorByTemp, Bool8, 1, Setting),
    F(pointDisplay, Bool8, 1, Setting),
    F(shaderRenderer, Int32, 1, Setting),
    F(debugChannel, Int32, 1, Setting),
    F(fillFromObjectRequest, Bool8, 1, Request),
    F(particlesPerVoxel, Int32, 1, Setting),
    F(dynDomain, Bool8, 1, Setting),
    F(dynMass, Float32, 1, Setting),
    F(dynBounce, Float32, 1, Setting),
    F(dynFriction, Float32, 1, Setting),
    F(dynTumble, Float32, 1, Setting),
    F(dynFloor, Bool8, 1, Setting),
    F(rigidOn, Bool8, 1, Setting),
    F(rigidDensity, Float32, 1, Setting),
    F(rigidDrag, Float32, 1, Setting),
    F(rigidSpin, Float32, 1, Setting),
    F(collisionOn, Bool8, 1, Setting),
    F(colPurge, Bool8, 1, Setting),
    F(colProxy, Int32, 1, Setting),
    F(openNegX, Bool8, 1, Setting),
    F(openPosX, Bool8, 1, Setting),
    F(openNegY, Bool8, 1, Setting),
    F(openPosY, Bool8, 1, Setting),
    F(openNegZ, Bool8, 1, Setting),
    F(openPosZ, Bool8, 1, Setting),
    F(colFriction, Float32, 1, Setting),
    F(colBounce, Float32, 1, Setting),
    F(solidInteriors, Bool8, 1, Setting),
    F(colOffset, Int32, 1, Setting),
    F(sceneScale, Float32, 1, Setting),
    F(audioOn, Bool8, 1, Setting),
    F(audioMode, Int32, 1, Setting),
    F(audioGain, Float32, 1, Setting),
    F(audioRadius, Float32, 1, Setting),
    F(audioFocus, Float32, 1, Setting),
    F(expRadius, Float32, 1, Setting),
    F(expPower, Float32, 1, Setting),
    F(explodeRequest, Bool8, 1, Request),
    F(displayMax, Int32, 1, Setting),
    F(cloudCeiling, Int32, 1, Setting),
    F(particleSize, Float32, 1, Setting),
    F(wwSize, Float32, 1, Setting),
    F(colorBySpeed, Bool8, 1, Setting),
    F(showWW, Bool8, 1, Setting),
    F(meshInViewport, Bool8, 1, Setting),
    F(surfaceMesh, Bool8, 1, Setting),
    F(meshIsoLevel, Float32, 1, Setting),
    F(meshSplatRadius, Float32, 1, Setting),
    F(meshMode, Int32, 1, Setting),
    F(meshDetail, Float32, 1, Setting),
    F(meshSmooth, Float32, 1, Setting),
    F(meshWeld, Bool8, 1, Setting),
    F(meshColorMode, Int32, 1, Setting),
    F(meshFoamLayer, Bool8, 1, Setting),
    F(meshFoamIso, Float32, 1, Setting),
    F(meshFoamRadius, Float32, 1, Setting),
    F(meshFoamDetail, Float32, 1, Setting),
    F(meshMicroAmp, Float32, 1, Setting),
    F(meshMicroScale, Float32, 1, Setting),
    F(meshAnisotropy, Float32, 1, Setting),
    F(meshCapWave, Bool8, 1, Setting),
    F(replicateCount, Int32, 1, Setting),
    F(replicateRadius, Float32, 1, Setting),
    F(replicateJitter, Float32, 1, Setting),
    F(foamErosion, Float32, 1, Setting),
    F(narrowBand, Int32, 1, Setting),
    F(bandWidth, Int32, 1, Setting),
    F(ramCache, Bool8, 1, Setting),
    F(ramCacheClearRequest, Bool8, 1, Request),
    F(ramCacheNoMesh, Bool8, 1, Status),
    F(ramCacheGB, Int32, 1, Setting),
    F(ramCacheFrames, Int32, 1, Status),
    F(ramCacheUsedGB, Float32, 1, Status),
    F(probeSubmerged, Int32, 1, Status),
    F(probeVoxels, Int32, 1, Status),
    F(probeFraction, Float32, 1, Status),
    F(probeWaterline, Int32, 1, Status),
    F(meshTriangles, Int32, 1, Status),
    F(meshDetailUsed, Float32, 1, Status),
    F(liveRun, Bool8, 1, Setting),
    F(simWithTimeline, Bool8, 1, Setting),
    F(resetRequest, Bool8, 1, Request),
    F(autoResetOnRewind, Bool8, 1, Setting),
    F(strictStep, Bool8, 1, Setting),
    F(seqFrom, Int32, 1, Setting),
    F(seqTo, Int32, 1, Setting),
    F(playFromCache, Bool8, 1, Setting),
    F(cacheStem, Utf16, 260, Setting),
    F(objExportRequest, Int32, 1, Request),
    F(offlineRunning, Bool8, 1, Status),
    F(offlineFormat, Int32, 1, Setting),
    F(rigidJetLift, Float32, 1, Setting),
    F(sleepThreshold, Float32, 1, Setting),
    F(wakeTolerance, Float32, 1, Setting),
    F(objExportPath, Utf16, 260, Request),
    F(noticeText, Utf16, 160, Status),
    F(particleCount, Int32, 1, Status),
    F(drawnCount, Int32, 1, Status),
    F(minDrawnCount, Int32, 1, Status),
    F(resetCount, Int32, 1, Status),
    F(facesReoriented, Int32, 1, Status),
    F(stepMs, Float32, 1, Status),
    F(gridNx, Int32, 1, Status),
    F(gridNy, Int32, 1, Status),
    F(gridNz, Int32, 1, Status),
    F(burnRate, Float32, 1, Setting),
    F(heatRelease, Float32, 1, Setting),
    F(laceFade, Float32, 1, Setting),
    F(laceTear, Float32, 1, Setting),
    F(rampWhitePoint, Float32, 1, Setting),
    F(rampBias, Float32, 1, Setting),
    F(rampManual, Int32, 1, Setting),
    F(rampMin, Float32, 1, Setting),
    F(rampMax, Float32, 1, Setting),
    F(rampJitter, Float32, 1, Setting),
    F(colorText, Utf16, 200, Status),
    F(measuredMin, Float32, 1, Status),
    F(measuredMax, Float32, 1, Status),
    F(measuredP95, Float32, 1, Status),
    F(rampChannel, Int32, 1, Setting),
    F(channelRampMin, Float32, 5, Setting),
    F(channelRampMax, Float32, 5, Setting),
    F(channelDataMin, Float32, 5, Status),
    F(channelDataMax, Float32, 5, Status),
    F(channelMeasured, Int32, 5, Status),
    F(rankColour, Int32, 1, Setting),
    F(meshThinSheet, Float32, 1, Setting),
    F(meshFeature, Float32, 1, Setting),
    F(coldClustering, Float32, 1, Setting),
    F(displayChannel, Int32, 1, Setting),
    F(channelRamp, Int32, 1, Setting),
    F(renderMax, Int32, 1, Setting),
    F(surfaceMs, Float32, 1, Status),
    F(surfaceVelMs, Float32, 1, Status),
    F(flatMode, Int32, 1, Setting),
    F(dotCloud, Int32, 1, Setting),
    F(emitterOnly, Int32, 1, Setting),
    F(cloudVerts, Int32, 1, Status),
    F(nodeTicksState, Int32, 1, Status),
    F(emitWanted, Int32, 1, Status),
    F(emitMade, Int32, 1, Status),
    F(foamBind, Float32, 1, Setting),
    F(foamBindRadius, Float32, 1, Setting),
    F(ww2Preview, Int32, 1, Setting),
    F(sprayAirTurb, Float32, 1, Setting),
    F(cacheText, Utf16, 200, Status),
    F(psRenderMult, Float32, 1, Setting),
    F(psFoamSize, Float32, 1, Setting),
    F(psSpraySize, Float32, 1, Setting),
    F(psBubbleSize, Float32, 1, Setting),
    F(psMistSize, Float32, 1, Setting),
    F(psFoamShape, Int32, 1, Setting),
    F(psSprayShape, Int32, 1, Setting),
    F(psBubbleShape, Int32, 1, Setting),
    F(psMistShape, Int32, 1, Setting),
    F(psSizeVar, Float32, 1, Setting),
    F(psSizeAge, Float32, 1, Setting),
    F(animArmed, Int32, 1, Setting),
    F(animControls, Int32, 1, Setting),
    F(animKeys, Int32, 1, Setting),
    F(crustAllFaces, Int32, 1, Setting),
    F(ticksPerFrame, Int32, 1, Setting),
    F(rigidVsRigid, Int32, 1, Setting),
    F(colSubstepMotion, Int32, 1, Setting),
    F(viscYield, Float32, 1, Setting),
    F(ambientTempC, Float32, 1, Setting),
    F(moltenTempC, Float32, 1, Setting),
    F(meltPointC, Float32, 1, Setting),
    F(meltRangeC, Float32, 1, Setting),
    F(heatColorMode, Int32, 1, Setting),
    F(heatHueRotate, Float32, 1, Setting),
    F(heatSaturation, Float32, 1, Setting),
    F(whiteHotPoint, Float32, 1, Setting),
    F(heatCustomCold, Float32, 3, Setting),
    F(heatCustomHot, Float32, 3, Setting),
    F(seaDetail, Int32, 1, Setting),
    F(smallWaveStrength, Float32, 1, Setting),
    F(waveDirSpread, Float32, 1, Setting),
    F(waveCrestSharp, Float32, 1, Setting),
    F(gustAmount, Float32, 1, Setting),
    F(gustPatchSize, Float32, 1, Setting),
    F(renderMeshGB, Float32, 1, Status),
    F(renderText, Utf16, 160, Status),
    F(stableIds, Bool8, 1, Setting),
    F(frothGravity, Float32, 1, Setting),
    F(foamClumping, Float32, 1, Setting),
    F(clusterCells, Int32, 1, Setting),
    F(clusterShow, Bool8, 1, Setting),
    F(clusterCount, Int32, 1, Status),
    F(clusterNoise, Float32, 1, Setting),
    F(clusterNoiseSize, Float32, 1, Setting),
    F(clusterBoundary, Float32, 1, Setting),
    F(clusterStiffness, Float32, 1, Setting),
    F(clusterResist, Float32, 1, Setting),
    F(clusterBreakForce, Float32, 1, Setting),
    F(clusterBroken, Int32, 1, Status),
    F(foamCohesion, Float32, 1, Setting),
    F(foamBand, Float32, 1, Setting),
    F(foamDepth, Int32, 1, Setting),
    F(foamPerParticle, Float32, 1, Setting),
    F(foamPattern, Float32, 1, Setting),
    F(foamPatternRadius, Float32, 1, Setting),
    F(foamPatternSpeed, Float32, 1, Setting),
    F(foamPatternVar, Float32, 1, Setting),
    F(foamStringy, Float32, 1, Setting),
    F(foamSurfaceLock, Float32, 1, Setting),
    F(wetMapOn, Bool8, 1, Setting),
    F(wetRate, Float32, 1, Setting),
    F(dryRate, Float32, 1, Setting),
    F(wetAverage, Float32, 1, Status),
    F(wwAutoThresh, Float32, 1, Setting),
    F(wwAutoThreshUsed, Float32, 1, Status),
    F(wwDrawMax, Int32, 1, Setting),
    F(wwDrawn, Int32, 1, Status),
    F(wwPoolInRam, Bool8, 1, Setting),
    F(wwPoolPlace, Int32, 1, Status),
    F(gizmoTicks, Bool8, 1, Setting),
    F(gizmoCellSize, Float32, 1, Status),
    F(gizmoCellsPerTick, Int32, 1, Status),
    F(rigidGrip, Float32, 1, Setting),
    F(iceHardness, Float32, 1, Setting),
    F(clusterRefracture, Bool8, 1, Setting),
    F(clusterSubdiv, Int32, 1, Setting),
    F(clusterWorldCells, Bool8, 1, Setting),
    F(showMark, Bool8, 1, Setting),
    F(markSize, Float32, 1, Setting),
    F(renderAsParticles, Bool8, 1, Setting),
    F(presetKeepDomain, Bool8, 1, Setting),
    F(oceanOn, Bool8, 1, Setting),
    F(oceanHorizon, Float32, 1, Setting),
    F(oceanJoinBlend, Float32, 1, Setting),
    F(oceanJoinOverlap, Float32, 1, Setting),
    F(oceanRings, Int32, 1, Setting),
    F(oceanSegments, Int32, 1, Setting),
    F(oceanFollowFill, Bool8, 1, Setting),
    F(oceanFalloff, Float32, 1, Setting),
    F(oceanLevel, Float32, 1, Setting),
    F(oceanTriangles, Int32, 1, Status),
    F(oceanLevelUsed, Float32, 1, Status),
    F(oceanWaveScale, Float32, 1, Setting),
    F(colSub, Int32, 1, Setting),
    F(colGridFill, Int32, 1, Setting),
    F(colSubUsed, Int32, 1, Status),
    F(solidGridMB, Int32, 1, Status),
    F(gridFillOpened, Int32, 1, Status),
    F(rigidVsCollider, Bool8, 1, Setting),
    F(bodiesInContact, Int32, 1, Status),
    F(gridByCell, Bool8, 1, Setting),
    F(cellSize, Float32, 1, Setting),
    F(resolutionUsed, Int32, 1, Status),
    F(meshRipple, Bool8, 1, Setting),
    F(rippleHeight, Float32, 1, Setting),
    F(rippleSize, Float32, 1, Setting),
    F(rippleOctaves, Int32, 1, Setting),
    F(rippleDecay, Float32, 1, Setting),
    F(rippleSharp, Float32, 1, Setting),
    F(rippleSpeed, Float32, 1, Setting),
    F(rippleSpread, Float32, 1, Setting),
    F(rippleAngle, Float32, 1, Setting),
    F(rippleVerts, Int32, 1, Status),
    F(poolGrow, Bool8, 1, Setting),
    F(poolAllocated, Int32, 1, Status),
    F(rigidHydroTorque, Bool8, 1, Setting),
    F(rigidRighting, Float32, 1, Setting),
    F(buoyancyLever, Float32, 1, Status),
    F(showTips, Bool8, 1, Setting),
    F(quickFrames, Int32, 1, Setting),
    F(vramGuard, Bool8, 1, Setting),
    F(vramReserveMB, Int32, 1, Setting),
    F(vramFreeMB, Int32, 1, Status),
    F(vramHold, Bool8, 1, Status),
    F(resimWW, Bool8, 1, Setting),
    F(resimCount, Int32, 1, Status),
    F(cacheGridMismatch, Bool8, 1, Status),
    F(liveGridNx, Int32, 1, Status),
    F(liveGridNy, Int32, 1, Status),
    F(liveGridNz, Int32, 1, Status),
    F(autoLiveRun, Bool8, 1, Setting),
    F(liveRunWasOff, Bool8, 1, Setting),
    F(resimAutoSet, Bool8, 1, Setting),
    F(wwWasOff, Bool8, 1, Setting),
    F(ww2WasOff, Bool8, 1, Setting),
    F(playCacheWasOff, Bool8, 1, Setting),
    F(cacheGridNx, Int32, 1, Status),
    F(cacheGridNy, Int32, 1, Status),
    F(cacheGridNz, Int32, 1, Status),
    F(cacheCellSize, Float32, 1, Status),
    F(wetMapShow, Bool8, 1, Setting),
    F(wetCells, Int32, 1, Status),
    F(wettest, Float32, 1, Status),
    F(substepLoopMs, Float32, 1, Status),
    F(wwMs, Float32, 1, Status),
    F(foamCohesionMs, Float32, 1, Status),
    F(sweepPositions, Int32, 1, Status),
    F(sweepOverflow, Int32, 1, Status),
    F(matLibIndex, Int32, 1, Setting),
    F(sandBedDrag, Float32, 1, Setting),
    F(sandWetRate, Float32, 1, Setting),
    F(sandDryRate, Float32, 1, Setting),
    F(sandWetGrip, Float32, 1, Setting),
    F(sandWetDarken, Float32, 1, Setting),
    F(sandTint, Float32, 1, Setting),
    F(hideSlowerThan, Float32, 1, Setting),
    F(dpPlasticFlow, Float32, 1, Setting),
    F(youngsModulus, Float32, 1, Setting),
    F(poissonRatio, Float32, 1, Setting),
    F(hardeningH1, Float32, 1, Setting),
    F(hardeningH2, Float32, 1, Setting),
    F(hardeningH3, Float32, 1, Setting),
    F(avOn, Bool8, 1, Setting),
    F(avTerrainRes, Int32, 1, Setting),
    F(avSnowDepth, Float32, 1, Setting),
    F(avSnowDensity, Float32, 1, Setting),
    F(avWeakCohesion, Float32, 1, Setting),
    F(avWeakFriction, Float32, 1, Setting),
    F(avSlabRelease, Bool8, 1, Setting),
    F(avReleaseFraction, Float32, 1, Setting),
    F(avFractureThreshold, Float32, 1, Setting),
    F(avFractureDecay, Float32, 1, Setting),
    F(avFractureReach, Int32, 1, Setting),
    F(avCfl, Float32, 1, Setting),
    F(avVoellmyMu, Float32, 1, Setting),
    F(avVoellmyXi, Float32, 1, Setting),
    F(avErosion, Bool8, 1, Setting),
    F(avErosionRate, Float32, 1, Setting),
    F(avDepositionRate, Float32, 1, Setting),
    F(avDepositionSpeed, Float32, 1, Setting),
    F(avMinErosionSlope, Float32, 1, Setting),
    F(avPowder, Bool8, 1, Setting),
    F(avPowderFromSpeed, Float32, 1, Setting),
    F(avPowderFromImpact, Float32, 1, Setting),
    F(avPowderSettle, Float32, 1, Setting),
    F(avDrawMax, Int32, 1, Setting),
    F(avFlowVolume, Float32, 1, Status),
    F(avPackVolume, Float32, 1, Status),
    F(avMassError, Float32, 1, Status),
    F(avMovingCells, Int32, 1, Status),
    F(carryDefGrad, Bool8, 1, Setting),
    F(fCarried, Int32, 1, Status),
    F(fNonFinite, Int32, 1, Status),
    F(fDetMean, Float32, 1, Status),
    F(fDetMin, Float32, 1, Status),
    F(fDetMax, Float32, 1, Status),
    F(apic, Bool8, 1, Setting),
    F(compactionHardening, Float32, 1, Setting),
    F(internalFrictionM, Float32, 1, Setting),
    F(foamClimb, Float32, 1, Setting),
    F(mistAirTurb, Float32, 1, Setting),
    F(mistDrag, Float32, 1, Setting),
    F(simWhileDragging, Bool8, 1, Setting),
    F(handMotion, Bool8, 1, Setting),
    F(handStrength, Float32, 1, Setting),
    F(handSpeed, Float32, 1, Status),
    F(handSpin, Float32, 1, Status),
    F(snowpackRequest, Bool8, 1, Request),
    F(sourcePour, Bool8, 1, Setting),
    F(pourRate, Float32, 1, Setting),
    F(pourSpeed, Float32, 1, Setting),
    F(heatExchange, Float32, 1, Setting),
    F(foamPresetIndex, Int32, 1, Setting),
    F(sourceBorn, Int32, 1, Status),
    F(sourcePoolFull, Int32, 1, Status),
    F(densitySeparation, Float32, 1, Setting),
    F(rampRefitted, Int32, 1, Status),
    F(facesById, Int32, 18, Status),
    F(substanceGridOk, Int32, 1, Status),
    F(meshPerSubstance, Bool8, 1, Setting),
    F(substancePasses, Int32, 1, Status),
    F(cacheSubstanceWarn, Int32, 1, Status),
    F(fillText, Utf16, 160, Status),
    F(cloudStrided, Int32, 1, Status),
    F(cloudReduced, Int32, 1, Status),
    F(renderMeshAskGB, Float32, 1, Status),
    F(gpuDevice, Int32, 1, Setting),
    F(rampRefitMin, Float32, 1, Status),
    F(rampRefitMax, Float32, 1, Status),
    F(sourceSubstance, Int32, 1, Setting),
    F(sourceCount, Int32, 1, Status),
    F(sourceRelabelled, Int32, 1, Status),
    F(avShowPack, Float32, 1, Setting),
    F(avSnowOnTerrainOnly, Bool8, 1, Setting),
    F(avSettledDepth, Float32, 1, Setting),
    F(avDomainSnow, Bool8, 1, Setting),
    F(avPowderLift, Float32, 1, Setting),
    F(avGrainScatter, Float32, 1, Setting),
    F(snowGrains, Int32, 1, Status),
    F(avSteepestMargin, Float32, 1, Status),
    F(avCellsFailing, Int32, 1, Status),
    F(avSteps, Int32, 1, Status),
    F(foamBindSurfaceOnly, Bool8, 1, Setting),
    F(foamBinned, Int32, 1, Status),
    F(foamBinsOver, Int32, 1, Status),
    F(crushRate, Float32, 1, Setting),
    F(grainStrength, Float32, 1, Setting),
    F(weibullM, Float32, 1, Setting),
    F(crushSizeEffect, Float32, 1, Setting),
    F(fragmentsPerOverstress, Float32, 1, Setting),
    F(maxPiecesPerBreak, Int32, 1, Setting),
    F(minCrushSize, Float32, 1, Setting),
    F(fragmentScatter, Float32, 1, Setting),
    F(crushFragments, Int32, 1, Status),
    F(crushLost, Int32, 1, Status),
}};

#undef F

// The table must cover the record exactly: fields in order, no overlap, sizes that match the
// member types. Checked once at compile time.
constexpr bool tableMatchesRecord() {
    // end is the first byte past the previous row. Gaps for padding are allowed; only overlaps and
    // overruns fail. Example: a row at 0 of size 4 sets end to 4. A next row at 8 passes, but one
    // at 2 fails.
    uint32_t end = 0;
    for (const SettingField& f : kFields) {
        if (f.offset < end) return false;
        if (f.offset + f.byteSize() > kFluidSettingsSize) return false;
        end = f.offset + f.byteSize();
    }
    return true;
}
// The check runs once, during compilation, so a mismatched table never builds.
static_assert(tableMatchesRecord());

// The error pointer may be null, as pfxSetSettingByName passes, and the text is then dropped.
void setError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

// This strips spaces, tabs, CR and LF at both ends only. An all-blank string yields an empty view,
// which every parser then rejects.
std::string_view trim(std::string_view v) {
    const char* blanks = " \t\r\n";
    size_t b = v.find_first_not_of(blanks);
    if (b == std::string_view::npos) return {};
    size_t e = v.find_last_not_of(blanks);
    return v.substr(b, e - b + 1);
}

// A leading '+' is removed because std::from_chars does not accept one. Examples: " +1.5 " gives
// 1.5, "1.5x" fails on its leftover characters, and "inf" parses but fails isfinite. An
// out-of-range value fails through ec.
bool parseFloat(std::string_view v, float* out) {
    v = trim(v);
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty()) return false;
    float x = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), x);
    // *out is written only on success, so a failed parse leaves the caller's value alone.
    if (ec != std::errc() || p != v.data() + v.size() || !std::isfinite(x)) return false;
    *out = x;
    return true;
}

bool parseInt(std::string_view v, int32_t* out) {
    v = trim(v);
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty()) return false;
    // Parsing into 64 bits lets values past the 32-bit range be detected rather than wrap.
    // Example: "3000000000" parses but fails the range check, and longer digit strings fail
    // through ec.
    int64_t x = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), x);
    if (ec != std::errc() || p != v.data() + v.size()) return false;
    if (x < std::numeric_limits<int32_t>::min() || x > std::numeric_limits<int32_t>::max()) return false;
    *out = int32_t(x);
    return true;
}

bool parseBool(std::string_view v, uint8_t* out) {
    v = trim(v);
    // Only these exact lowercase spellings are accepted after trimming, so "True" or "yes" fail.
    if (v == "1" || v == "true") {
        *out = 1;
    } else if (v == "0" || v == "false") {
        *out = 0;
    } else {
        return false;
    }
    return true;
}

// Strict UTF-8 to UTF-16: rejects overlong forms, surrogates, values above U+10FFFF and cut
// sequences.
bool utf8ToUtf16(std::string_view in, std::u16string* out) {
    out->clear();
    size_t i = 0;
    while (i < in.size()) {
        // The lead byte's top bits give the number of continuation bytes. min is the smallest code
        // point that needs that length, which later catches overlong forms.
        uint32_t c = uint8_t(in[i]);
        int extra = 0;
        uint32_t min = 0;
        if (c < 0x80) {
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, c &= 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, c &= 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, c &= 0x07, min = 0x10000;
        } else {
            // A stray continuation byte (10xxxxxx) or a lead byte of 0xF8 or above is rejected
            // here.
            return false;
        }
        // Fewer than extra bytes remain after the lead byte. Example: a lone 0xC3 at the end gives
        // i + 1 >= 1, which fails.
        if (i + size_t(extra) >= in.size()) return false;  // cut sequence
        for (int k = 1; k <= extra; ++k) {
            uint8_t b = uint8_t(in[i + k]);
            // Each continuation byte must have the form 10xxxxxx and adds six bits.
            if ((b & 0xC0) != 0x80) return false;
            c = (c << 6) | (b & 0x3F);
        }
        // Example: C0 80 decodes to 0, which is below min 0x80, so the overlong form is rejected.
        // Decoded surrogates and values past U+10FFFF also fail.
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        // Supplementary code points become a surrogate pair. Example: U+1F600 minus 0x10000 is
        // 0xF600, which gives a high unit of 0xD83D and a low unit of 0xDE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out->push_back(char16_t(0xD800 + (c >> 10)));
            out->push_back(char16_t(0xDC00 + (c & 0x3FF)));
        } else {
            out->push_back(char16_t(c));
        }
        // This advances past the whole sequence, the lead byte and its continuations.
        i += size_t(extra) + 1;
    }
    return true;
}

// Splits a list of numbers at commas and blanks.
std::vector<std::string_view> splitList(std::string_view v) {
    // Commas, spaces and tabs all separate items, and runs of them collapse, so no empty item is
    // produced. Example: "1,, 2\t3" gives three items.
    std::vector<std::string_view> items;
    size_t i = 0;
    while (i < v.size()) {
        while (i < v.size() && (v[i] == ',' || v[i] == ' ' || v[i] == '\t')) ++i;
        size_t b = i;
        while (i < v.size() && v[i] != ',' && v[i] != ' ' && v[i] != '\t') ++i;
        if (i > b) items.push_back(v.substr(b, i - b));
    }
    return items;
}

// Parses one element of a numeric field into its 1 or 4 little-endian bytes.
bool parseElement(const SettingField& f, std::string_view v, uint8_t* out) {
    // Float32 and Int32 write four bytes and Bool8 writes one. Utf16 has no element form and
    // always fails here, because text is handled whole by setSettingFieldFromText.
    switch (f.type) {
        case T::Float32: {
            float x;
            if (!parseFloat(v, &x)) return false;
            std::memcpy(out, &x, 4);
            return true;
        }
        case T::Int32: {
            int32_t x;
            if (!parseInt(v, &x)) return false;
            std::memcpy(out, &x, 4);
            return true;
        }
        case T::Bool8:
            return parseBool(v, out);
        case T::Utf16:
            break;
    }
    return false;
}

// Describes what a type accepts, for the error messages.
const char* typeWord(SettingFieldType t) {
    switch (t) {
        case T::Float32:
            return "a finite number";
        case T::Int32:
            return "a whole number within 32 bits";
        case T::Bool8:
            return "0, 1, true or false";
        case T::Utf16:
            return "UTF-8 text";
    }
    // This is reached only for a value outside the enumerators.
    return "";
}

}  // namespace

// Returns the whole table, in offset order.
std::span<const SettingField> settingFieldTable() {
    return kFields;
}

const SettingField* findSettingField(std::string_view name) {
    // A linear, case-sensitive comparison of content against each row name, returning the first
    // match.
    for (const SettingField& f : kFields)
        if (name == f.name) return &f;
    return nullptr;
}

bool setSettingFieldFromText(FluidSettings& s, const char* name, const char* value, std::string* error) {
    if (!name || !value) {
        setError(error, "missing setting name or value");
        return false;
    }
    // The name is trimmed, then split at the first '['. Example: "channelRampMin[2]" gives base
    // "channelRampMin" and index 2. A blank before '[' stays in the base, so the lookup fails.
    std::string_view full = trim(name);
    std::string_view base = full;
    // -1 means no index was given. Every accepted index is 0 or above.
    long index = -1;
    size_t open = full.find('[');
    if (open != std::string_view::npos) {
        std::string_view idx = full.substr(open + 1);
        // ']' must be the last character and something must sit between the brackets. "x[]" and
        // "x[1]y" fail here, and "x[1][2]" fails in the number parse below.
        if (idx.size() < 2 || idx.back() != ']') {
            setError(error, "malformed setting name \"" + std::string(full) + "\"");
            return false;
        }
        idx.remove_suffix(1);
        auto [p, ec] = std::from_chars(idx.data(), idx.data() + idx.size(), index);
        // from_chars for long accepts a leading '-', so "[-1]" is rejected by the sign test. A
        // blank inside the brackets fails because the parse must consume all of it.
        if (ec != std::errc() || p != idx.data() + idx.size() || index < 0) {
            setError(error, "malformed setting name \"" + std::string(full) + "\"");
            return false;
        }
        base = full.substr(0, open);
    }
    const SettingField* f = findSettingField(base);
    if (!f) {
        setError(error, "unknown setting \"" + std::string(base) + "\"");
        return false;
    }
    // The full name, index included, labels every later message.
    const std::string label(full);
    // This points at the member's first byte in the record, using the row's offset.
    uint8_t* dst = reinterpret_cast<uint8_t*>(&s) + f->offset;

    // Text fields are set whole. count limits the length in UTF-16 units including the terminator.
    // Example: holdText (128) takes at most 127 units, and a character above U+FFFF uses two of
    // them.
    if (f->type == T::Utf16) {
        if (index >= 0) {
            setError(error, "setting \"" + label + "\" is a text and takes no index");
            return false;
        }
        std::u16string text;
        if (!utf8ToUtf16(value, &text)) {
            setError(error, "setting \"" + label + "\" needs valid UTF-8 text");
            return false;
        }
        // An inner zero would cut the terminated text short, so it is refused outright.
        if (text.find(u'\0') != std::u16string::npos) {
            setError(error, "setting \"" + label + "\" cannot hold a zero character");
            return false;
        }
        if (text.size() + 1 > f->count) {
            setError(error, "text for \"" + label + "\" is too long (at most " +
                                std::to_string(f->count - 1) + " UTF-16 units)");
            return false;
        }
        // Only the text and its terminator are copied. Bytes after the terminator keep their old
        // content.
        text.push_back(u'\0');
        std::memcpy(dst, text.data(), text.size() * 2);
        return true;
    }

    // The element size is used to place an indexed write or each element of an array.
    const uint32_t es = f->elementSize();
    if (index >= 0) {
        // An index on a scalar is refused, even [0]. Example: channelRampMin[5] reports that the
        // field has 5 elements.
        if (f->count == 1 || uint32_t(index) >= f->count) {
            setError(error, "setting \"" + label + "\": index out of range (" + std::string(f->name) +
                                " has " + std::to_string(f->count) +
                                (f->count == 1 ? " element)" : " elements)"));
            return false;
        }
        // Four bytes hold the largest element (Float32 or Int32). Bool8 uses only the first byte.
        uint8_t bytes[4];
        if (!parseElement(*f, value, bytes)) {
            setError(error,
                     "setting \"" + label + "\" needs " + typeWord(f->type) + ", got \"" + value + "\"");
            return false;
        }
        // Only the addressed element changes, and the others keep their values.
        std::memcpy(dst + uint32_t(index) * es, bytes, es);
        return true;
    }

    // A scalar takes the whole value as one item, so "1 2" for a scalar fails in parsing, not in
    // the count. Arrays need exactly count items. Example: heatCustomCold accepts "0.1, 0.2 0.3"
    // but reports 2 values for "0.1,0.2".
    std::vector<std::string_view> items =
        f->count == 1 ? std::vector<std::string_view>{std::string_view(value)} : splitList(value);
    if (items.size() != f->count) {
        setError(error, "setting \"" + label + "\" needs " + std::to_string(f->count) + " values, got " +
                            std::to_string(items.size()));
        return false;
    }
    // Elements are parsed into a scratch buffer first, so a bad item halfway through leaves the
    // member unchanged.
    std::vector<uint8_t> bytes(f->byteSize());
    for (uint32_t i = 0; i < f->count; ++i) {
        if (!parseElement(*f, items[i], bytes.data() + i * es)) {
            setError(error, "setting \"" + label + "\" needs " + typeWord(f->type) + ", got \"" +
                                std::string(items[i]) + "\"");
            return false;
        }
    }
    // The record changes in a single copy, after every element has parsed.
    std::memcpy(dst, bytes.data(), bytes.size());
    return true;
}

// Returns 1 on success and 0 on any failure. The reason is discarded because no error string is
// passed.
extern "C" int pfxSetSettingByName(const char* name, const char* value) {
    return setSettingFieldFromText(settingsBlock(), name, value, nullptr) ? 1 : 0;
}
