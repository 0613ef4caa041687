// `model_manifest_json`: the built-in catalog of the library's model families, one fixed JSON
// text (a line per family, each a compact object). Nothing changes it and nothing else reads it.
#include <string_view>

#include "python/function.h"

namespace velquarion::python {

namespace {

// Keeps a JSON array of 16 entries as a compile-time constant and hands it to Python through one
// function without arguments. Adjacent literals are joined by the compiler: the objects are raw
// strings, so their quotes need no escapes, while each "\n" stands in an ordinary literal because
// a raw one would keep the backslash and the letter. Every entry has the same seven keys in the
// same order, and `dependencies` is a list even when empty. The last entry has no trailing comma,
// so appending one means adding a comma to the line before it.
constexpr std::string_view model_catalog =
    "[\n"
    R"(  {"key":"models.velquarion_regressor","tier":"stable","backend":"native","task":"regression","artifact_version":2,"dependencies":[],"evidence_level":"real_data"},)" "\n"
    R"(  {"key":"models.velquarion_classifier","tier":"stable","backend":"native","task":"classification","artifact_version":2,"dependencies":[],"evidence_level":"real_data"},)" "\n"
    R"(  {"key":"models.velquarion_ranker","tier":"stable","backend":"native","task":"ranking","artifact_version":2,"dependencies":[],"evidence_level":"real_data"},)" "\n"
    R"(  {"key":"forecasting.auto_forecaster","tier":"stable","backend":"native","task":"forecasting","artifact_version":2,"dependencies":[],"evidence_level":"real_data"},)" "\n"
    R"(  {"key":"forecasting.velquarion_lag","tier":"stable","backend":"native","task":"forecasting","artifact_version":2,"dependencies":[],"evidence_level":"real_data"},)" "\n"
    R"(  {"key":"graph.dcrnn","tier":"experimental","backend":"python_orchestration","task":"forecasting","artifact_version":2,"dependencies":["torch"],"evidence_level":"experimental_only"},)" "\n"
    R"(  {"key":"geo.nngp","tier":"supported","backend":"python_orchestration","task":"regression","artifact_version":2,"dependencies":[],"evidence_level":"synthetic"},)" "\n"
    R"(  {"key":"geo.residual_nngp","tier":"supported","backend":"python_orchestration","task":"regression","artifact_version":2,"dependencies":[],"evidence_level":"synthetic"},)" "\n"
    R"(  {"key":"geo.spatial_lag","tier":"supported","backend":"python_orchestration","task":"regression","artifact_version":2,"dependencies":["libpysal","spreg"],"evidence_level":"synthetic"},)" "\n"
    R"(  {"key":"geo.spatial_error","tier":"supported","backend":"python_orchestration","task":"regression","artifact_version":2,"dependencies":["libpysal","spreg"],"evidence_level":"synthetic"},)" "\n"
    R"(  {"key":"geo.spatial_durbin","tier":"supported","backend":"python_orchestration","task":"regression","artifact_version":2,"dependencies":["libpysal","spreg"],"evidence_level":"synthetic"},)" "\n"
    R"(  {"key":"causal.synthetic_did","tier":"supported","backend":"python_orchestration","task":"causal_panel","artifact_version":2,"dependencies":[],"evidence_level":"synthetic"},)" "\n"
    R"(  {"key":"causal.geo_lift_design","tier":"supported","backend":"python_orchestration","task":"causal_panel","artifact_version":2,"dependencies":[],"evidence_level":"synthetic"},)" "\n"
    R"(  {"key":"causal.spatial_placebo","tier":"supported","backend":"python_orchestration","task":"causal_panel","artifact_version":2,"dependencies":[],"evidence_level":"synthetic"},)" "\n"
    R"(  {"key":"prob.conformal_interval","tier":"supported","backend":"python_orchestration","task":"regression","artifact_version":2,"dependencies":[],"evidence_level":"synthetic"},)" "\n"
    R"(  {"key":"prob.spatial_conformal","tier":"supported","backend":"python_orchestration","task":"regression","artifact_version":2,"dependencies":[],"evidence_level":"synthetic"})" "\n"
    "]";

}  // namespace

// The lambda returns a view of static storage, so the characters outlive every call and nothing
// here has to own them. The text goes out as it stands, without being parsed or checked on this
// side: a missing comma or quote inside a literal still compiles and shows up only when a caller
// decodes the JSON.
VQ_MODULE_FUNCTION(model_manifest_json, "()", [] { return model_catalog; });

}  // namespace velquarion::python
