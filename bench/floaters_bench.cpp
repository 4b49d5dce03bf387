// The floating-body stage on a 128^3 grid of unit cells half full of water: 16 boxes of
// 20 x 20 x 10 cells floating on it beside a static slab collider, each iteration one
// evaluation's stage (voxelisation, probe, one integration, the body-body pass, the
// body-collider pass and the write-back). Reported per body.
#include <benchmark/benchmark.h>

#include "platform/cuda/pfx_cuda.h"

#include <cstdint>
#include <vector>

#include "fluid/colliders/collider_voxeliser.h"
#include "fluid/colliders/floating_bodies.h"
#include "fluid/engine/particle_fill.h"
#include "fluid/engine/solver_setup.h"
#include "fluid/object/fluid_object.h"
#include "fluid/scene/node_lists.h"
#include "fluid/settings/fluid_settings.h"
#include "platform/max/primitive_mesh.h"
#include "platform/max/scene_host.h"

namespace {

constexpr int kN = 128;
constexpr int kBodies = 16;

struct Scene {
    SceneHost host;
    PellimarFluidObject* object = nullptr;
    std::vector<INode*> bodies;
    bool ok = false;
    Scene() {
        SetCOREInterface(&host);
        object = new PellimarFluidObject();
        host.CreateObjectNode(object, L"Fluid");
        FluidSettings& s = settingsBlock();
        s.domX = s.domY = s.domZ = float(kN);
        s.rigidOn = 1;
        s.rigidDensity = 0.5f;
        s.collisionOn = 1;
        s.rigidVsCollider = 1;
        s.rigidVsRigid = 1;
        s.solidInteriors = 1;
        SolverConfig c{};
        c.grid = GridP{kN, kN, kN, 1.f, -kN / 2.f, -kN / 2.f, 0.f};
        c.maxParticles = 2500000;
        c.frameDt = 1.f / 30.f;
        ok = setupSolver(c);
        object->solverConfig = c;
        if (!ok) return;
        fillBox(-kN / 2.f, -kN / 2.f, 0.f, kN / 2.f, kN / 2.f, kN / 2.f, 1337, 1);
        // A static slab on the floor under one corner, and 16 boxes on the water in a 4 x 4 set.
        TriObject* slab = CreateNewTriObject();
        buildBoxMesh(slab->mesh, 40.f, 40.f, 70.f);
        INode* slabNode = host.CreateObjectNode(slab, L"Slab");
        slabNode->SetLocalTM(TransMatrix(Point3(-44.f, -44.f, 0.f)));
        addCollider(int32_t(slabNode->GetHandle()));
        for (int i = 0; i < kBodies; ++i) {
            TriObject* tri = CreateNewTriObject();
            buildBoxMesh(tri->mesh, 20.f, 20.f, 10.f);
            INode* n = host.CreateObjectNode(tri, L"Body");
            n->SetLocalTM(
                TransMatrix(Point3(-45.f + 30.f * float(i % 4), -45.f + 30.f * float(i / 4), 60.f)));
            FloatingBody b{};
            b.node = int32_t(n->GetHandle());
            scenePicks.floaterNodes.push_back(b.node);
            scenePicks.floatingBodies.push_back(b);
            bodies.push_back(n);
        }
        voxeliseColliders(object->colliders, object->domainView(), 0, GetTicksPerFrame());
    }
};

Scene& scene() {
    static Scene s;
    return s;
}

void BM_FloatingBodies(benchmark::State& state) {
    pfxSetWorkerCount(state.range(0) > 0 ? int(state.range(0)) : pfxAvailableProcessors());
    Scene& sc = scene();
    if (!sc.ok) {
        state.SkipWithError("solver setup failed");
        return;
    }
    std::vector<Matrix3> start;
    for (INode* n : sc.bodies) start.push_back(n->GetNodeTM(0));
    int iteration = 0;
    for (auto _ : state) {
        if (++iteration % 30 == 0) {  // back to the start now and then, so the bodies stay on the water
            state.PauseTiming();
            for (size_t i = 0; i < sc.bodies.size(); ++i) sc.bodies[i]->SetNodeTM(0, start[i]);
            state.ResumeTiming();
        }
        moveFloatingBodies(sc.object->colliders, sc.object->domainView(), 0, 1.f / 30.f, 1);
    }
    state.counters["us_per_body"] =
        benchmark::Counter(double(state.iterations()) * kBodies * 1e-6,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["in_contact"] = double(settingsBlock().bodiesInContact);
    state.SetItemsProcessed(state.iterations() * kBodies);
}
BENCHMARK(BM_FloatingBodies)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
