// Results back in the document's units.
//
// Every solve writes its results in metres and newtons. Before the bundle
// leaves the engine, its lengths, forces and their products are divided by
// the document's factors (units.hpp), each field by the quantity its record
// table declares (json::Quantity); rotations, the warping displacement,
// fractions along members, ratios, counts, ids, periods, frequencies,
// accelerations, masses and the modal results stay as computed. A length
// factor or force factor that counts as 1 (`factor_is_one`) is taken as
// exactly 1, as it was on the way in.
#pragma once

#include "document/results.hpp"
#include "document/results_dynamic.hpp"

namespace zelk::pipeline {

// Converts a bundle from metres and newtons to the document's units, where
// `length_factor` is metres per document length unit (mm 0.001) and
// `force_factor` newtons per document force unit (kN 1000): every result set
// of the load cases, the load combinations and the seismic results, the
// seismic base shears, the buckling results (effective lengths ×1/L, axial
// forces ×1/F, linearised support and hinge stiffnesses by the kind of DOF
// they act on: translations ×L/F, rotations ×1/(F·L), warping ×1/(F·L²);
// load factors, modes and warnings stay) and the results of every buckling
// run. Cannot fail.
document::ResultsBundle scale_model_units(document::ResultsBundle bundle, double length_factor,
                                          double force_factor);

}  // namespace zelk::pipeline
