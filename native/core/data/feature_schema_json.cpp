// The tagged-union form of FeatureKind.
#include "core/data/feature_schema_json.h"

namespace velquarion::feature_kind_json {

Union to_form(const FeatureKind& kind) {
  switch (kind.tag) {
    case FeatureKind::Tag::Numeric: return {Numeric{}};
    case FeatureKind::Tag::Spatial: return {Spatial{}};
    case FeatureKind::Tag::Categorical: return {Categorical{}};
    case FeatureKind::Tag::Ordinal: return {Ordinal{}};
    case FeatureKind::Tag::Periodic: return {Periodic{kind.period}};
    case FeatureKind::Tag::SparseSet: return {SparseSet{}};
  }
  // Every enumerator above returns, so only a tag holding some other value gets this far.
  fault("feature kind with tag {}", static_cast<int>(kind.tag));
}

// The case numbers are positions in the variant of Union, so its order and this switch must change
// together. Index 4 is Periodic, the one alternative whose payload is carried over; its period is
// copied without a check, even when it is 0.
FeatureKind from_form(const Union& form) {
  switch (form.form.index()) {
    case 0: return FeatureKind::numeric();
    case 1: return FeatureKind::spatial();
    case 2: return FeatureKind::categorical();
    case 3: return FeatureKind::ordinal();
    case 4: return FeatureKind::periodic(std::get<Periodic>(form.form).period);
    // Index 5 lands here.
    default: return FeatureKind::sparse_set();
  }
}

}  // namespace velquarion::feature_kind_json

namespace velquarion {
VQ_JSON_INSTANTIATE_ENUM(feature_kind_json::Union);
VQ_JSON_INSTANTIATE_RECORD(FeatureSchema);
}  // namespace velquarion
