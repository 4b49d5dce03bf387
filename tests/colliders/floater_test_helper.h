#pragma once
// Fixture of the moving-domain and floating-body tests: the object fixture with forced
// evaluations and box floaters.
#include "object/object_test_helper.h"

namespace object_test {

class MotionFixture : public ObjectFixture {
protected:
    // A full evaluation of the fluid node at frame f, even when f was evaluated before.
    void evaluate(INode* fluidNode, int f) {
        fluid(fluidNode).ivalid.SetEmpty();
        evaluateAt(fluidNode, f);
    }
    // A box floater (w x l x h standing on its pivot at `position`) with its record, whose start
    // transform is where it stands.
    INode* addFloater(const wchar_t* name, float w, float l, float h, Point3 position) {
        INode* n = addBoxNode(name, w, l, h, position);
        FloatingBody b{};
        b.node = int32_t(n->GetHandle());
        const Matrix3 tm = n->GetNodeTM(0);
        for (int r = 0; r < 4; ++r)
            for (int a = 0; a < 3; ++a) b.startTM[r][a] = tm[r][a];
        b.hasStartTM = true;
        scenePicks.floaterNodes.push_back(b.node);
        scenePicks.floatingBodies.push_back(b);
        return n;
    }
};

}  // namespace object_test
