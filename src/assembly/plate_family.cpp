// The plate family: the element calls of the prepared plate elements
// (plates/plate_family.hpp), each element resolved once with the model.
#include <algorithm>
#include <utility>

#include "assembly/element_family.hpp"
#include "assembly/messages.hpp"
#include "core/error.hpp"
#include "plates/plate_family.hpp"

namespace zelk::assembly {
namespace {

// The DOFs of a plate node that carry stiffness (all but warping).
constexpr std::size_t kStiffPlateNodeDofs = 6;
// The DOFs of a plate node that carry its lumped mass: the translations.
constexpr std::size_t kLumpedNodeDofs = 3;
// The entries of a node's mass at an arm: its translations and turns.
constexpr std::size_t kArmNodeMassEntries = kStiffPlateNodeDofs * kStiffPlateNodeDofs;

// The seven DOFs of each node of the element, in `node_ids` order, and with
// `turns` its own turns after them.
std::vector<elements::DofIndex> plate_dofs(const plates::PreparedPlate& plate, bool turns) {
    std::vector<elements::DofIndex> dofs;
    dofs.reserve(static_cast<std::size_t>(plates::kPlateNodeDofs) * plate.corners.size() + plate.turn_dofs.size());
    for (std::size_t a = 0; a < plate.corners.size(); ++a)
        for (int l = 0; l < plates::kPlateNodeDofs; ++l) dofs.push_back(plates::plate_dof(plate, a, l));
    if (turns) dofs.insert(dofs.end(), plate.turn_dofs.begin(), plate.turn_dofs.end());
    return dofs;
}

class PlateFamily final : public ElementFamily {
public:
    std::string_view name() const override { return "Plate"; }
    std::size_t element_count(const PreparedModel& prepared) const override { return prepared.plates().size(); }
    std::uint32_t element_id(const PreparedModel& prepared, std::size_t element) const override {
        return prepared.plates()[element].element->id;
    }
    ElementNodes nodes(const PreparedModel& prepared, std::size_t element) const override {
        const std::vector<std::uint32_t>& ids = prepared.plates()[element].element->node_ids;
        if (ids.size() > ElementNodes::kMaxNodes) throw InternalError(messages::kPlateOfManyNodes);
        ElementNodes out;
        std::copy(ids.begin(), ids.end(), out.ids.begin());
        out.count = ids.size();
        return out;
    }

    std::size_t matrix_entries(const PreparedModel& prepared, ElementMatrixCall call) const override {
        if (call == &ElementFamily::mass) {
            std::size_t entries = 0;
            for (const plates::PreparedPlate& plate : prepared.plates()) {
                const bool arm = !plates::plate_mid_surface_arm(*plate.element, plate.corners).isZero(0.0);
                entries += (arm ? kArmNodeMassEntries : kLumpedNodeDofs) * plate.corners.size();
            }
            return entries;
        }
        if (call != &ElementFamily::elastic_stiffness) return 0;
        std::size_t entries = 0;
        for (const plates::PreparedPlate& plate : prepared.plates()) {
            const std::size_t carried = kStiffPlateNodeDofs * plate.corners.size() + plate.turn_dofs.size();
            entries += carried * carried;
        }
        return entries;
    }

    // The element in global axes over the seven DOFs of each of its nodes,
    // in `node_ids` order (the warping rows and columns are zero), and its
    // own turns.
    std::optional<ElementMatrix> elastic_stiffness(const PreparedModel& prepared, const SolveState&,
                                                   std::size_t element, const ElementMatrixOptions&) const override {
        const plates::PreparedPlate& plate = prepared.plates()[element];
        ElementMatrix::General k;
        k.matrix = plates::plate_elastic_stiffness(plate);
        k.dofs = plate_dofs(plate, true);
        return ElementMatrix{std::move(k)};
    }

    // Plates take no geometric stiffness.
    std::optional<ElementMatrix> geometric_stiffness(const PreparedModel&, const SolveState&, std::size_t,
                                                     const ElementMatrixOptions&) const override {
        return std::nullopt;
    }

    // One load per element: its area loads of the case (surface loads on the
    // elements whose centroid they cover, plate pressures, and in the
    // self-weight case the plates' own weight).
    std::size_t load_count(const PreparedModel& prepared, const document::LoadCase&) const override {
        return prepared.plates().size();
    }
    std::optional<ElementVector> fixed_end_load(const PreparedModel& prepared, const SolveState&,
                                                const document::LoadCase& load_case, std::size_t load,
                                                const ElementMatrixOptions&) const override {
        const plates::PreparedPlate& plate = prepared.plates()[load];
        const plates::FactoredLoadCase only{&load_case, 1.0, prepared.plate_pressures().find(load_case)};
        plates::PlateVector v =
            plates::plate_area_loads(plate, std::span(&only, 1), prepared.options());
        if (v.isZero(0.0)) return std::nullopt;
        ElementVector::General out;
        out.dofs = plate_dofs(plate, false);
        out.values = std::move(v);
        return ElementVector{std::move(out)};
    }

    // K u less the element's area loads of the set (none in the resisting
    // form and for an increment), over the seven DOFs of each node and its
    // own turns.
    std::optional<ElementVector> end_forces(const PreparedModel& prepared, const SolveState& state,
                                            std::size_t element, const EndForceOptions& options) const override {
        const plates::PreparedPlate& plate = prepared.plates()[element];
        const std::span<const double> u = end_force_displacement(options, state);
        std::span<const plates::FactoredLoadCase> load_cases;
        if (options.form == EndForceForm::Recovered && options.loads != nullptr) load_cases = options.loads->plates;
        ElementVector::General out;
        out.values = plates::plate_nodal_forces(plate, load_cases, prepared.options(), u);
        out.dofs = plate_dofs(plate, true);
        return ElementVector{std::move(out)};
    }

    // The element's mass shared equally by its nodes, lumped whatever the
    // formulation asked for the members: on their translations, or, with
    // the mid-surface off the nodes, where it lies, through the arm on
    // their translations and turns; none without density or thickness.
    std::optional<ElementMatrix> mass(const PreparedModel& prepared, const SolveState&, std::size_t element,
                                      const ElementMatrixOptions&) const override {
        const plates::PreparedPlate& plate = prepared.plates()[element];
        const std::optional<double> m =
            plates::plate_node_mass(plate.material.density, plate.element->thickness, plate.corners);
        if (!m) return std::nullopt;
        const plates::Vec3 arm = plates::plate_mid_surface_arm(*plate.element, plate.corners);
        if (!arm.isZero(0.0)) {
            ElementMatrix::General at_arm;
            at_arm.dofs = plate_dofs(plate, false);
            const auto n = static_cast<Eigen::Index>(at_arm.dofs.size());
            at_arm.matrix = Eigen::MatrixXd::Zero(n, n);
            const plates::NodeMass block = plates::mass_at_arm(*m, arm);
            for (std::size_t a = 0; a < plate.corners.size(); ++a) {
                const auto at = static_cast<Eigen::Index>(plates::kPlateNodeDofs * a);
                at_arm.matrix.block<kStiffPlateNodeDofs, kStiffPlateNodeDofs>(at, at) = block;
            }
            return ElementMatrix{std::move(at_arm)};
        }
        ElementMatrix::General lumped;
        const std::size_t n = kLumpedNodeDofs * plate.corners.size();
        lumped.dofs.reserve(n);
        for (std::size_t a = 0; a < plate.corners.size(); ++a)
            for (std::size_t l = 0; l < kLumpedNodeDofs; ++l)
                lumped.dofs.push_back(plates::plate_dof(plate, a, static_cast<int>(l)));
        lumped.matrix = Eigen::MatrixXd::Identity(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n)) * *m;
        return ElementMatrix{std::move(lumped)};
    }
};

}  // namespace

const ElementFamily& plate_family() {
    static const PlateFamily family;
    return family;
}

}  // namespace zelk::assembly
