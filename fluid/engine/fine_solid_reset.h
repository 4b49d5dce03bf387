// Resetting the fine collider record.
#pragma once

// Uploads the reset c_fine record (no bits, zero sizes and origin, one subdivision), then
// releases the bit buffer and sets GridFields.fineSolidWords to 0. Needs no set-up solver.
void clearFineSolid();
