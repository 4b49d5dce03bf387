// The moving domain; the domain does not move yet.
#include "fluid/object/domain_motion.h"

void domainMotion(PellimarFluidObject&, TimeValue, DomainFrame&) {}
