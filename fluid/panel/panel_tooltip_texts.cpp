// The help texts of the panel controls, by control id (ascending). Paragraphs are separated by
// CR LF; the tooltip window breaks lines at its maximum width.
#include "fluid/panel/panel_tooltips.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "fluid/settings/panel_ids.h"

namespace {

// Pairs one control id with its help text. kTips holds one of these for each control that has
// help, and both lookup functions read only these two fields. The struct is an aggregate with no
// constructor, so each brace pair in kTips fills it in declaration order: id first, then text.
// Swapping the two fields would stop every entry from compiling, because an int cannot initialise
// a pointer.
struct TipText {
    // The control id from ctl (panel_ids.h) is the key the lookup searches on. tooltipTextOf
    // compares it with < and ==, so this value alone decides where an entry belongs in kTips.
    // Nothing here rejects two entries with the same id. lower_bound would land on the first of
    // them, so the later text could never be returned, and tooltipIds would list that id twice.
    int id;
    // Points at a wide string literal, which has static storage duration. The pointer that
    // tooltipTextOf hands out therefore stays valid for the whole program, and callers must never
    // free it. Within a text, only the \r\n between paragraphs forces a break, so every paragraph
    // is one long line until it is displayed.
    const wchar_t* text;
};

// The whole lookup table is built at compile time and needs no set-up at run time. Its order is a
// precondition of tooltipTextOf: std::lower_bound assumes the entries are sorted by id, so a new
// entry must go where its ctl value falls, not at the end. An entry out of place does not fail
// loudly; the binary search may miss it or a neighbour and return nullptr. The entry count,
// std::size(kTips), also fixes the length of the array that tooltipIds builds.
constexpr TipText kTips[] = {
    {ctl::Resolution,
     L"Cells along the longest domain axis; the other axes follow the domain's proportions.\r\n"
     L"Cost grows with the cube: doubling it means eight times the cells and roughly eight times the memory "
     L"and time per step. Raise it for detail in the splash, not for more water - the water comes from the "
     L"fill."},
    {ctl::MaxParticles,
     L"A CEILING, not a target.\r\n"
     L"What actually decides the particle count is the FILL: cells in the fill box x Particles per voxel. "
     L"Raising this changes nothing until that product reaches it.\r\n"
     L"With GROW POOL off it is also a RESERVATION - 80 bytes per particle claimed up front, whether or not "
     L"they exist."},
    {ctl::PressureIters,
     L"Pressure iterations - how hard the solver works to keep the water incompressible.\r\n"
     L"If particles slowly compress into each other and the volume shrinks, THIS is the control, not "
     L"substeps."},
    {ctl::MeshInViewport,
     L"Builds the viewport dots as real mesh geometry so that every view and snapshot shows them.\r\n"
     L"Heavy: every particle becomes faces in the host's mesh. For watching a simulation, DOT CLOUD draws "
     L"the same particles at a fraction of the cost."},
    {ctl::WwMax,
     L"The size of the whitewater pool: foam, spray, bubbles and mist all share it.\r\n"
     L"The pool is reserved on the card when the solver is set up, so a large value costs memory even before "
     L"a single foam particle is born. When the pool is full, new whitewater simply is not born."},
    {ctl::FlatMode,
     L"Simulate with ZERO display cost.\r\n"
     L"No download, no coloring, no dots, no markers - the solver runs at full speed and you see only the "
     L"box. The fastest way to get through a long test."},
    {ctl::FoamCohesion,
     L"How strongly foam lying on the water pulls together into rafts.\r\n"
     L"Low spreads the foam into an even film; high gathers it into clumps and lace. This acts on floating "
     L"foam only - spray and bubbles are not affected."},
    {ctl::WwDrawMax,
     L"How many whitewater particles are handed to the viewport and the renderer, not how many are "
     L"simulated.\r\n"
     L"Lower it to keep the viewport quick with a full pool; the simulation underneath is unchanged, so "
     L"raising it later shows the same foam."},
    {ctl::OceanLevel,
     L"Height of the infinite ocean's surface in scene units. It may be negative.\r\n"
     L"With WATER LEVEL FOLLOWS THE FILL on, this value is ignored and the sea sits at the top of the fill "
     L"instead; switch that off to place it yourself."},
    {ctl::ColSub,
     L"How finely colliders are voxelised: 1 uses the fluid grid, 4 cuts each fluid cell into 4 x 4 x 4 "
     L"solid cells.\r\n"
     L"Finer solids keep thin walls and sharp edges watertight, at the cost of memory and voxelising time "
     L"whenever a collider moves."},
    {ctl::ColGridFill,
     L"How much of a fluid cell a fine solid must fill before the whole cell counts as wall.\r\n"
     L"0 walls off a cell at the slightest touch (watertight, but thin objects grow fat); higher values let "
     L"water pass close to thin objects and through small gaps."},
    {ctl::RigidVsCollider,
     L"Lets floating bodies hit the colliders instead of passing through them.\r\n"
     L"Costs a contact test per body and step. Leave it off when bodies only ever float in open water."},
    {ctl::GridByCell,
     L"Sizes the grid by cell size instead of resolution: growing the domain adds cells instead of "
     L"stretching them.\r\n"
     L"Use it when the detail must stay the same while you change the domain. Watch the cell count - a large "
     L"domain at a small cell size fills the card quickly."},
    {ctl::MeshRipple,
     L"Adds procedural ripples to the surface mesh at render time.\r\n"
     L"They are painted on the mesh, not simulated: the particles do not feel them. Good for small chop that "
     L"the grid is too coarse to resolve."},
    {ctl::PoolGrow,
     L"On: the particle pool starts small and grows when the fill or the emitters need more, up to Max "
     L"particles.\r\n"
     L"Off: the whole pool is reserved at setup. Reserving avoids a pause while the pool grows; growing "
     L"leaves memory free for everything else on the card."},
    {ctl::RigidHydroTorque,
     L"Lets the water turn floating bodies by where it pushes: a boat heels, a log rolls over.\r\n"
     L"Without it bodies only rise and fall and drift. Self-righting below decides how strongly they come "
     L"back upright."},
    {ctl::RigidRighting,
     L"How strongly a tipped body swings back upright. 0 leaves the water alone to decide.\r\n"
     L"2.5 is the old fixed behaviour: bodies that always bob back like toys. Lower values let a swamped "
     L"body capsize."},
    {ctl::QuickStart,
     L"Sets up a scene that shows particles at once: a fill, a sensible resolution, display on and the "
     L"timeline range below.\r\n"
     L"Use it when the box stays empty and you do not know why - then change one thing at a time from "
     L"there."},
    {ctl::VramGuard,
     L"Stops the simulation when the card is nearly full, instead of letting the next allocation fail "
     L"somewhere unpredictable.\r\n"
     L"A stopped sim keeps every particle it has and can be looked at, lowered and restarted. An allocation "
     L"that fails at 23 of 24 GB usually takes Max with it.\r\n"
     L"This is a seatbelt, not a look. Leave it on."},
    {ctl::ResimWW,
     L"Runs whitewater on top of a cached liquid sequence, so foam can be tuned without simulating the water "
     L"again.\r\n"
     L"The liquid comes from the cache frames; only the foam, spray and bubbles are simulated. Needs a "
     L"loaded .PEL sequence."},
    {ctl::BakeWhitewater,
     L"Simulates the whitewater over the whole cached sequence and writes it into the .PEL frames.\r\n"
     L"Afterwards the cache plays back liquid and foam together and renders without simulating anything."},
    {ctl::FoamBindSurfaceOnly,
     L"Binds foam only near the water surface instead of through the whole volume.\r\n"
     L"Faster, but it changes the look: foam below the surface no longer forms lace, so deep churn looks "
     L"cleaner than with the full bind."},
    {ctl::FoamBinsLabel,
     L"How the foam-binding bins are used: how many bins hold foam and how full the busiest one is.\r\n"
     L"If the busiest bin is at its limit, raise Foam bind radius or lower the foam amount - the lace is "
     L"being cut short."},
    {ctl::WetMapShow,
     L"Shows the wet map in the viewport colours: wet surfaces darken where the water has been.\r\n"
     L"Only a preview - the wet map itself is kept whether or not it is shown."},
    {ctl::WhitewaterLabel,
     L"Whitewater status: how many foam, spray, bubble and mist particles are alive and how full the pool "
     L"is.\r\n"
     L"A full pool means new whitewater is no longer born: raise Whitewater particles or lower the emission "
     L"rate."},
    {ctl::ParticlesPerVoxel,
     L"How many particles a fill shape puts in each solid voxel.\r\n"
     L"This, with the fill volume, decides the particle count of FILL FROM OBJECT. 8 is a dense, calm fill; "
     L"1 or 2 gives sparse, noisy water."},
    {ctl::MistAirTurb,
     L"Turbulence in the air that pushes mist around.\r\n"
     L"0 uses the spray's turbulence, so both move alike. Raise it for mist that swirls and drifts more than "
     L"the droplets it came from."},
    {ctl::MistDrag,
     L"How fast mist slows down in the air.\r\n"
     L"0 uses the spray's air drag. Mist is fine powder, so it usually wants more drag than spray: it hangs "
     L"in the air and drifts instead of flying."},
    {ctl::FoamClimb,
     L"Lets foam climb up the lace pattern of the ocean foam field, gathering in its strings.\r\n"
     L"0 leaves the foam where the water puts it. Needs OCEAN FOAM FIELD on."},
    {ctl::CompactionHardening,
     L"Lets packed material stiffen: snow that is pressed together becomes harder.\r\n"
     L"0 keeps the material equally soft however it is squeezed. Snowballs and compacted footprints need "
     L"it."},
    {ctl::InternalFrictionM,
     L"Internal friction of granular material: the steepest slope a pile can hold.\r\n"
     L"0 switches it off. Higher values let sand and snow stand in steeper heaps before they slide."},
    {ctl::Apic,
     L"APIC transfer: each particle carries a small velocity gradient along with its velocity, so rotation "
     L"survives the trip between particles and grid.\r\n"
     L"Swirls keep spinning without the noise of high FLIP. The method follows the affine particle-in-cell "
     L"transfer published by Jiang, Schroeder, Selle, Teran and Stomakhin (2015).\r\n"
     L"Costs 36 bytes per particle more memory."},
    {ctl::CarryDefGrad,
     L"Carries a deformation gradient on every particle: how the material around it has been stretched and "
     L"squeezed.\r\n"
     L"The material models (plasticity, hardening, grain crushing) need it. Costs memory per particle; leave "
     L"it off for plain liquids."},
    {ctl::DefGradLabel,
     L"Whether the deformation gradient is carried and how much memory it takes.\r\n"
     L"\"off\" means the material-model sliders below have nothing to act on: switch on CARRY DEFORMATION "
     L"GRADIENT F first."},
    {ctl::SandBedDrag,
     L"How strongly the sand bed slows the water flowing over it.\r\n"
     L"0 makes the bed invisible to the water: it still shows and gets wet, but the river runs as if it were "
     L"not there."},
    {ctl::SandWetRate,
     L"How fast sand grains get wet when water reaches them, per second.\r\n"
     L"High values soak the bed at the first touch; low values need the water to stay a while."},
    {ctl::SandDryRate,
     L"How fast wet grains dry once the water has gone, per second.\r\n"
     L"0 keeps every grain wet forever; the wet trail then shows everywhere the water has ever been."},
    {ctl::SandWetGrip,
     L"Wet sand holds together better than dry sand; the grip peaks at about 40 percent wetness and falls "
     L"off again when it is soaked.\r\n"
     L"0 switches the effect off. The model follows the porous sand and water mixtures published by "
     L"Tampubolon, Gast, Klar, Fu, Teran, Jiang and Museth (2017)."},
    {ctl::SandWetDarken,
     L"How much darker wet sand is drawn than dry sand.\r\n"
     L"0 draws wet and dry sand alike; the wetness is still simulated and still changes the grip."},
    {ctl::SandTint,
     L"How much the sand keeps its own earthy colour instead of taking the water's colour ramp.\r\n"
     L"0 colours the grains by the ramp like the water; 1 draws them in sand colour only."},
    {ctl::HideSlowerThan,
     L"Hides particles that move slower than this, in scene units per second. 0 shows all.\r\n"
     L"Only the display changes: the hidden particles are still simulated. Useful to see the fast splash "
     L"above a calm pool."},
    {ctl::DpPlasticFlow,
     L"Drucker-Prager plasticity: lets granular material flow like sand once the shear exceeds what its "
     L"friction holds. 0 switches it off.\r\n"
     L"The model follows the Drucker-Prager elastoplasticity for sand published by Klar, Gast, Pradhana, Fu, "
     L"Schroeder, Jiang and Teran (2016). Needs CARRY DEFORMATION GRADIENT F."},
    {ctl::YoungsModulus,
     L"Young's modulus: how stiff the material is before it yields.\r\n"
     L"Higher is stiffer and needs more substeps to stay stable; lower is springy. Sand and snow usually sit "
     L"in the lower range here."},
    {ctl::PoissonRatio,
     L"Poisson ratio: how much the material bulges sideways when it is squeezed.\r\n"
     L"0.30 suits sand, 0.20 snow. Values near 0.5 make it nearly incompressible and harder for the solver."},
    {ctl::HardeningH1,
     L"Friction hardening h1: how much the friction angle grows as the material is worked. 0 switches "
     L"hardening off.\r\n"
     L"The hardening law and its values (9 for h1) come from the sand plasticity published by Klar and "
     L"co-authors (2016)."},
    {ctl::HardeningH2,
     L"Hardening decay h2: how quickly the gain in friction levels off as plastic flow accumulates.\r\n"
     L"The published sand model uses 0.20; higher values let the friction settle sooner."},
    {ctl::HardeningH3,
     L"Fresh-sand softening h3: how much weaker freshly disturbed sand is than sand that has settled.\r\n"
     L"The published sand model uses 10. Higher values make disturbed sand run more freely."},
    {ctl::CrushRate,
     L"How fast overloaded grains break into smaller pieces. 0 means grains never break.\r\n"
     L"Each break makes new particles, so a high rate on a heavy load can fill the pool quickly."},
    {ctl::GrainStrength,
     L"The load a grain takes before it can break. Lower values crush sooner.\r\n"
     L"This sets the scale for the Weibull modulus and the size effect below."},
    {ctl::WeibullM,
     L"Weibull modulus m: how much grain strengths vary.\r\n"
     L"Low values scatter the strengths so grains break one by one over a wide range of loads; high values "
     L"make them snap together at nearly the same load."},
    {ctl::CrushSizeEffect,
     L"Size effect k: how much weaker big grains are than small ones. 0 makes strength independent of "
     L"size.\r\n"
     L"With it, big grains break first and the debris gets harder to crush as it gets smaller."},
    {ctl::FragmentsPerOverstress,
     L"How many fragments one break produces per unit of load above the grain's strength.\r\n"
     L"The count is limited by Max pieces from one break."},
    {ctl::MaxPiecesPerBreak,
     L"A hard ceiling on the pieces one break can make. Each piece is a real particle, so this is also the "
     L"worst case that single frame can ask of the pool."},
    {ctl::MinCrushSize,
     L"Grains smaller than this never break again.\r\n"
     L"Keeps crushing from turning the material into dust - and the pool from running out of particles."},
    {ctl::FragmentScatter,
     L"How fast fragments fly apart when a grain breaks, in scene units per second.\r\n"
     L"0 leaves the pieces where the grain was; high values throw debris out of the break."},
    {ctl::CrushLabel,
     L"Grain crushing status: fragments made this frame and fragments lost because the pool was full.\r\n"
     L"Lost fragments mean the pool is full: raise Max particles or lower the crushing rate."},
    {ctl::BuildSnowpack,
     L"Builds the snowpack on the picked terrain, or lays it again from scratch.\r\n"
     L"Use it after changing the terrain, the snow depth or the terrain resolution; the avalanche starts "
     L"from the new pack."},
    {ctl::HandMotion,
     L"Lets the water feel you moving the domain by hand: drag the box and the water sloshes.\r\n"
     L"Works while the simulation runs live; keyframed motion of the domain is handled by DOMAIN IS DYNAMIC "
     L"and the timeline instead."},
    {ctl::HandStrength,
     L"How strongly your hand motion pushes the water.\r\n"
     L"1 moves the water with the box as a real container would; lower values soften it, higher values "
     L"exaggerate every shake."},
    {ctl::HandLabel,
     L"Hand-motion status: whether the domain's movement reaches the water and how fast it is moving.\r\n"
     L"\"off\" means LIVE HAND MOTION is not ticked, or the simulation is not running live."},
    {ctl::SimWhileDragging,
     L"Keeps the live simulation stepping while you drag a slider or move objects.\r\n"
     L"Off, it pauses during the drag so the viewport stays responsive. On shows the effect of a change as "
     L"it happens, at the cost of a slower drag."},
    {ctl::AvShowPack,
     L"How much of the snowpack is shown lying on the mountain. 0 shows only the snow that flows.\r\n"
     L"Display only: the pack is simulated either way."},
    {ctl::AvDomainSnow,
     L"Uses the domain's own particles as the avalanche snow instead of particles of its own.\r\n"
     L"The avalanche then drives the full fluid solver: heavier, but the snow can interact with everything "
     L"else in the domain."},
    {ctl::AvPowderLift,
     L"How high the avalanche throws grains into the air as powder.\r\n"
     L"Raise it for a billowing powder front; 0 keeps all the snow on the ground."},
    {ctl::AvGrainScatter,
     L"How far grains scatter sideways from the flow, as a fraction of their own speed.\r\n"
     L"0 keeps the flow tight; higher values spread the front into a ragged edge."},
    {ctl::PhysicsLabel,
     L"Avalanche physics status: the state of the solver, the flowing volume and the speed of the front.\r\n"
     L"If nothing moves, check that the snowpack was built and that the slab can release."},
    {ctl::AddSelectedMaterialSource,
     L"Adds the selected objects as material sources of the substance chosen above.\r\n"
     L"With POUR IT IN on they pour that substance into the domain; with it off they relabel the water "
     L"already inside them."},
    {ctl::ClearMaterialSources,
     L"Forgets every material source. The next reset fills the domain as one substance again."},
    {ctl::SourceSubstance,
     L"The substance that the next material sources bring into the domain.\r\n"
     L"Its relative density decides where it settles when Separation is on: heavier than 1 sinks, lighter "
     L"rises. Changing the list also changes the substance of the sources already added."},
    {ctl::DensitySeparation,
     L"How strongly substances separate by density: heavy ones sink, light ones rise.\r\n"
     L"0 leaves them mixed wherever the flow puts them. High values sort a mixture within a few seconds."},
    {ctl::MaterialSourcesLabel,
     L"Material sources status: how many sources there are and how many particles they poured or "
     L"relabelled.\r\n"
     L"\"none\" means no source has been added: select an object and press ADD SELECTED AS MATERIAL SOURCE."},
    {ctl::SourcePour,
     L"On: the sources pour new particles of their substance every frame.\r\n"
     L"Off: they relabel the particles already inside them, once, to their substance - the way to colour "
     L"part of a fill without adding water."},
    {ctl::PourRate,
     L"How many particles a pouring source adds per voxel it covers, per frame.\r\n"
     L"The cost is real particles: a large source at a high rate fills the pool quickly."},
    {ctl::PourSpeed,
     L"How fast poured material leaves the source, along the object's own -Z axis, in scene units per "
     L"second.\r\n"
     L"0 lets it fall from rest. Rotate the source object to aim the stream."},
    {ctl::HeatExchange,
     L"How fast substances exchange heat where they touch.\r\n"
     L"High values quench lava in water within moments; 0 lets each keep its own temperature. Needs "
     L"TEMPERATURE ENABLED."},
    {ctl::SaveSupportReport,
     L"Saves a support report: the machine, the card, every control's value and the recent events.\r\n"
     L"Send this file with any bug report - it answers most of the questions we would ask."},
    {ctl::FoamPresetList,
     L"Foam looks: each one sets the whole whitewater system for a kind of water, from thin lace to storm "
     L"sea.\r\n"
     L"Choosing one only selects it; APPLY FOAM PRESET writes its values into the sliders."},
    {ctl::ApplyFoamPreset,
     L"Writes the chosen foam look into every whitewater slider.\r\n"
     L"Everything you changed by hand in the whitewater section is replaced; the liquid settings are not "
     L"touched."},
    {ctl::PresetSnowStill,
     L"Avalanche preset: snow that sits still on the peak.\r\n"
     L"A stable pack for checking the terrain and the snow depth before anything is allowed to slide."},
    {ctl::PresetSlabAvalanche,
     L"Avalanche preset: a slab avalanche.\r\n"
     L"A cohesive layer breaks away in one piece along a weak layer and shatters as it runs down."},
    {ctl::PresetPowderAvalanche,
     L"Avalanche preset: a powder avalanche.\r\n"
     L"Light snow that runs fast and throws up a cloud of powder at its front."},
    {ctl::PresetWetSnow,
     L"Avalanche preset: wet snow.\r\n"
     L"Heavy, slow snow that flows like a thick slurry and leaves deep deposits where it stops."},
    {ctl::DotCloud,
     L"Draws all particles as faceless dots through the viewport's point drawing, without building a "
     L"mesh.\r\n"
     L"The cheapest way to see every particle of a big simulation; switch off MESH DOTS IN VIEWPORT while it "
     L"is on."},
};

}  // namespace

// Returns the help text for a control id, or nullptr when the table has no entry for it, so
// callers must check the result before showing it. The lookup is a binary search over kTips,
// taking about log2 of the entry count comparisons, and it reads only constant data. No
// initialisation is needed before the first call, and calls can be made in any order.
const wchar_t* tooltipTextOf(int id) {
    // With an (element, value) comparator, std::lower_bound finds the first entry whose id is not
    // less than the requested one. The lambda's parameter order matters: lower_bound calls it as
    // comp(element, value), so swapping the parameters would not compile with these types. For a
    // table holding ids 10, 20 and 30, asking for 20 lands on the second entry, 25 lands on the
    // third and 35 lands on end.
    auto it = std::lower_bound(std::begin(kTips), std::end(kTips), id,
                               [](const TipText& t, int v) { return t.id < v; });
    // Both tests are needed because lower_bound returns an insertion point, not a match. The end
    // test stops a dereference past the array when the id is larger than every entry, as with 35
    // in the example above. The equality test rejects the next larger entry when the id is absent;
    // without it, 25 would get the text of 30. Only an exact match returns text.
    return it != std::end(kTips) && it->id == id ? it->text : nullptr;
}

// Lists every control id that has a help text, in table order, which is ascending as long as kTips
// keeps its order. The number of ids is written to *count. A caller can walk this list and pass
// each id to tooltipTextOf. Each such call finds its entry as long as the table is sorted and has
// no duplicate ids.
const int* tooltipIds(int* count) {
    // This is a function-local static, so the lambda runs once, on the first call, and later calls
    // reuse the same array. Since C++11, that one-time initialisation is also guarded when several
    // threads make the first call at once. Keeping the array static is what lets the function
    // return a bare pointer to it instead of a copy.
    static const auto ids = [] {
        // Sized by std::size(kTips), which is a compile-time constant, so adding or removing a
        // table entry resizes this array with no other change here. The empty braces set every
        // slot to zero first; the loop then overwrites all of them, so no zero survives into the
        // result.
        std::array<int, std::size(kTips)> a{};
        // Copies the ids by index, so position i of the result matches entry i of kTips. The texts
        // are not copied, since tooltipTextOf already reaches them by id.
        for (size_t i = 0; i < a.size(); ++i) a[i] = kTips[i].id;
        return a;
    }();
    // The count pointer is optional. A null pointer skips the write, and the ids are still
    // returned, so a caller that already knows the length can pass nullptr. The size_t size is
    // converted to int for the caller.
    if (count) *count = int(ids.size());
    // Points into the static array, so the pointer stays valid for the rest of the program. It is
    // a pointer to const, so callers can read the ids but not change them. The value written to
    // *count is the only bound on how far they may read.
    return ids.data();
}
