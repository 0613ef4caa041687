// The member conversion and the class definition of weighted_ensemble_class.h.
#include "python/forecasting/weighted_ensemble_class.h"

#include <memory>
#include <utility>
#include <vector>

#include "common/pool.h"
#include "python/errors_to_pyerr.h"
#include "python/forecasting/expert_bank_class.h"
#include "python/forecasting/ml_forecasters.h"
#include "python/forecasting/piecewise_forecaster.h"
#include "python/forecasting/state_space_forecasters.h"
#include "python/forecasting/statistical_forecasters.h"
#include "python/function.h"
#include "python/member_handle.h"

namespace velquarion::python {
namespace {

// Turns Python forecaster objects into an ensemble that owns its members, and refits that
// ensemble. The constructor's tuples are tried against a list of member classes; a match is copied
// into a box of forecaster and copy function, which moves into a member beside its name and
// weight. The interface pointer hides the concrete type, so the copy constructor and the fit
// duplicate members through that stored function. The fit trains such copies in parallel and swaps
// them in as its last step.
struct BoxedMember {
  std::unique_ptr<Forecaster> forecaster;
  // Has to be made for the concrete type behind `forecaster`, as it casts without a check;
  // box_member takes both from the same class C.
  ForecasterCopy copy;
};

template <class Native>
std::unique_ptr<Forecaster> copy_as(const Forecaster& forecaster) {
  return std::make_unique<Native>(static_cast<const Native&>(forecaster));
}

// A deep copy of the member object's value, taken under its shared borrow.
template <class C>
std::expected<BoxedMember, PyErr> box_member(const MemberHandle<C>& handle) {
  return BoxedMember{box_forecaster_copy<C>(handle.value()), &copy_as<typename C::Native>};
}
// The bank is recognised only to be refused: its experts are not copied.
std::expected<BoxedMember, PyErr> box_member(const MemberHandle<AutoStatsBankClass>&) {
  // Overload resolution prefers this plain function to the template above for a bank's handle, so
  // the generic lambda in extract_ensemble_member reaches the refusal without a special case.
  return std::unexpected(value_error_from_static_text("AutoStatsBank cannot be cloned into WeightedEnsembleForecaster"));
}

// The member classes in the order they are tried; an object borrowed exclusively elsewhere (its
// fit running on another thread) matches none of them.
std::expected<BoxedMember, PyErr> extract_ensemble_member(PyObject* object) {
  auto boxed = first_member_match<NaiveForecasterClass, SeasonalNaiveForecasterClass, ThetaForecasterClass,
                                  OptimizedThetaForecasterClass, PiecewiseLinearSeasonalForecasterClass,
                                  ETSForecasterClass, ArimaForecasterClass, AutoARIMAForecasterClass,
                                  AutoStatsBankClass, KalmanForecasterClass, VelquarionLagForecasterClass,
                                  VelquarionDirectForecasterClass, RectifiedRecursiveForecasterClass>(
      object, [](const auto& handle) { return box_member(handle); });
  // Empty means that no listed class matched. A bank does match, so its own refusal is inside
  // `boxed` and leaves through the return below instead of this general message.
  if (!boxed) {
    return std::unexpected(value_error_from_static_text("WeightedEnsembleForecaster members must be native forecasting models"));
  }
  return std::move(*boxed);
}

std::expected<std::vector<WeightedEnsembleMember>, PyErr> convert_ensemble_members(
    const std::vector<EnsembleMemberSpec>& entries) {
  std::vector<WeightedEnsembleMember> members;
  members.reserve(entries.size());
  for (const EnsembleMemberSpec& entry : entries) {
    // The first entry that fails ends the conversion, and the members boxed so far are freed with
    // the vector.
    BoxedMember boxed = VQ_TRY(extract_ensemble_member(entry.model.get()));
    members.push_back(WeightedEnsembleMember{entry.name, std::move(boxed.forecaster), entry.weight, boxed.copy});
  }
  return members;
}

}  // namespace

// The member list starts empty and is filled one by one, because a member owns its forecaster
// through a unique_ptr and the vector cannot be copied whole. A null forecaster stays null in the
// copy.
WeightedEnsembleValue::WeightedEnsembleValue(const WeightedEnsembleValue& other) : model{{}, other.model.backend} {
  model.members.reserve(other.model.members.size());
  for (const WeightedEnsembleMember& member : other.model.members) {
    model.members.push_back(WeightedEnsembleMember{
        member.name, member.forecaster ? member.copy(*member.forecaster) : nullptr, member.weight, member.copy});
  }
}

Result<void, CoreError> WeightedEnsembleValue::fit(const ForecastFrame& frame) {
  // Copies are fitted; a member of weight 0 keeps its forecaster (null here).
  auto fitted = VQ_TRY(try_parallel_map(
      model.members.size(), [&](std::size_t i) -> Result<std::unique_ptr<Forecaster>, CoreError> {
        const WeightedEnsembleMember& member = model.members[i];
        // Written as a negation so that a NaN weight is skipped too, along with zero and negative
        // ones.
        if (!(member.weight > 0.0)) return std::unique_ptr<Forecaster>{};
        VQ_TRY_VOID(check_interrupt());
        std::unique_ptr<Forecaster> copy = member.copy(*member.forecaster);
        VQ_TRY_VOID(copy->fit(frame));
        return copy;
      }));
  // Catches a stop request that arrived during the last fits, while the ensemble still holds all
  // its old forecasters.
  VQ_TRY_VOID(check_interrupt());
  for (std::size_t i = 0; i < fitted.size(); ++i) {
    // Results keep the member order. With weights 0.5, 0 and 0.5, slots 0 and 2 hold trained
    // copies and replace their members' forecasters, while slot 1 is null and member 1 keeps its
    // old one.
    if (fitted[i]) model.members[i].forecaster = std::move(fitted[i]);
  }
  return {};
}

const ClassDefinition& WeightedEnsembleForecasterClass::definition() {
  static const ClassDefinition definition = define_forecaster_class<WeightedEnsembleForecasterClass>(
      constructor<"(members, backend=\"cpu\")">(
          [](std::vector<EnsembleMemberSpec> entries, std::string backend) -> std::expected<WeightedEnsembleValue, PyErr> {
            std::vector<WeightedEnsembleMember> members = VQ_TRY(convert_ensemble_members(entries));
            auto ensemble = VQ_TRY(to_py_result(new_weighted_ensemble(std::move(members), backend)));
            return WeightedEnsembleValue{std::move(ensemble)};
          }));
  return definition;
}

}  // namespace velquarion::python
