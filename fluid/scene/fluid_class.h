#pragma once
// The fluid object's class identity: its class ids, and the class test that tells fluid nodes
// from other nodes without evaluating them. Kept apart from the plug-in's entry points
// (plugin_main.h) so that the object's own files need not include them, and with the picks, which
// skip fluid nodes.
#include "platform/max/max_types.h"

class INode;

// The fluid object's class: public id, and the id of scenes saved with the older identity.
inline const Class_ID PELLIMARFLUID_CLASS_ID(0xd5a8aef2, 0xbd4b4eca);
inline const Class_ID PELLIMARFLUID_LEGACY_CLASS_ID(0x6f21d9b3, 0x41c8a7e5);

// Whether the node's object is a fluid object (class id test, no evaluation).
bool isFluidNode(INode* node);
// Adds to `counter` the fluid objects at and below `node`. Tests the class id of each node's
// object; nothing is evaluated.
void countFluidNodes(INode* node, int& counter);
