// The mesher's status before any mesh is built: empty default bodies until the mesher lands.
#include "fluid/mesher/mesher.h"

int32_t getMesherCoarsened() {
    return 0;
}
float getMesherCellSize() {
    return 0.f;
}
float getMesherRefinement() {
    return 0.f;
}
