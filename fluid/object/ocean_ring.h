#pragma once
// The infinite ocean ring: a sheet of water around the domain appended to the object's mesh. It
// reads the object and its settings, so it lives with the object; the ring's geometry belongs to
// fluid/mesher. Not built yet: the default body in ocean_ring.cpp appends nothing. Host main
// thread, inside BuildMesh.
class Mesh;
class PellimarFluidObject;

// Appends the ocean ring around the domain to mesh.
void appendInfiniteOcean(PellimarFluidObject& object, Mesh& mesh);
