// The fluid object's class test.
#include "fluid/scene/fluid_class.h"

#include "platform/max/inode.h"
#include "platform/max/object.h"

bool isFluidNode(INode* node) {
    Object* obj = node ? node->GetObjectRef() : nullptr;
    if (obj) obj = obj->FindBaseObject();
    return obj && obj->ClassID() == PELLIMARFLUID_CLASS_ID;
}

void countFluidNodes(INode* node, int& counter) {
    if (!node) return;
    if (isFluidNode(node)) ++counter;
    // The child count is read again after every child.
    for (int i = 0; i < node->NumberOfChildren(); ++i) countFluidNodes(node->GetChildNode(i), counter);
}
