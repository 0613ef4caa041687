// The graph transformer class (see graph_transformer_class.h). The constructor tests the profile,
// then the backend, then the configuration; fitting, shard rounds, forecasting and scoring release
// the interpreter lock for the model's work, file, text and report methods hold it. What changes
// the forecaster works on a copy, installed only on success.
#include "python/graph/graph_transformer_class.h"

#include <array>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "common/interrupt.h"
#include "geo_st/graph_transformer/lsttn_shards.h"
#include "geo_st/graph_transformer/transformer_fit.h"
#include "geo_st/graph_transformer/transformer_predict.h"
#include "geo_st/graph_transformer/transformer_records.h"
#include "geo_st/graph_transformer/transformer_reports.h"
#include "geo_st/record_files.h"
#include "json/json.h"
#include "json/text_file.h"
#include "python/errors_to_pyerr.h"
#include "python/file_path.h"
#include "python/fit_aside.h"
#include "python/function.h"
#include "python/gil.h"
#include "python/graph/graph_frame_class.h"

namespace velquarion::python {

namespace {

using Forecaster = PaperGraphTransformerForecaster;

// Used by bodies that raise Python errors of their own, such as the ValueError for an unknown
// profile, or that pass on the result of fit_aside. Members with only native errors return
// GeoStResult.
template <class T>
using PyResult = std::expected<T, PyErr>;

// One list for all profiles: construct resolves the backend against it whichever profile was
// named.
constexpr std::array kTransformerOperations = {
    AcceleratorOperation::AdamW,        AcceleratorOperation::Dense,       AcceleratorOperation::LayerNorm,
    AcceleratorOperation::CsrRowSoftmax, AcceleratorOperation::ScalarGraph, AcceleratorOperation::ScalarGraphTraining};

// The record's pretty text; the compact writer runs first for the compatibility check and the
// non-finite refusal, so no file is written that its load would refuse.
std::string pretty_text(const Forecaster& forecaster) {
  std::string text;
  JsonWriter writer(text, JsonStyle::Pretty);
  write_json_to(writer, forecaster);
  return text;
}

// The common answer wherever trainable_state is empty: in the local copy, the joining of a shared
// state, the shard round and the pair save.
GeoStError not_fitted() { return GeoStError(GeoStError::Kind::NotFit, ""); }

// A record's compact text, written into a buffer that starts at 128 bytes.
template <class T>
std::string report_text(const T& record) {
  std::string text;
  text.reserve(128);
  JsonWriter writer(text, JsonStyle::Compact);
  write_json_to(writer, record);
  return text;
}

// Has the signature save_graph_record_file expects of a serializer. The style argument is ignored
// because the file text is pretty in every case. The compact text is made for its error alone and
// then dropped, so a save serializes the model twice.
GeoStResult<std::string> checked_pretty_text(const Forecaster& forecaster, JsonStyle) {
  VQ_TRY(paper_transformer_to_json(forecaster));
  return pretty_text(forecaster);
}

// The forecaster with its trainable state in the local form that a local file holds, its history
// copied through looks (millions of steps take seconds to copy). The binding
// names every member, so a member added to the record fails to compile here rather than go unsaved.
GeoStResult<Forecaster> local_copy(const Forecaster& forecaster) {
  // The names follow the declaration order of the record, and the initializer below repeats that
  // order. A member that is moved in the record must be moved in both lists.
  const auto& [config, node_ids, frequency, horizon, adjacency, trainable_state, history, owner_mask,
               history_time_features, covariate_roles, tape_bytes, cache_bytes, target_mean, target_scale] = forecaster;
  // Tested before the history is copied, so an unfitted model costs nothing here.
  if (!trainable_state) return std::unexpected(not_fitted());
  // A paced copy can fail part way, when the call is interrupted, so its result is tried like that
  // of any other step.
  GeoStRows history_copy = VQ_TRY(paced_copy(std::span(history)));
  // Stays empty when the forecaster has no time features, so the copy keeps the difference between
  // absent and empty.
  std::optional<GeoStRows> time_features_copy;
  if (history_time_features) time_features_copy = VQ_TRY(paced_copy(std::span(*history_time_features)));
  // Everything not moved in is copied, trainable_state included; that is what lets the next step
  // rewrite the state without touching the caller's model.
  Forecaster local{config,      node_ids,   frequency,  horizon,     adjacency,   trainable_state,
                   std::move(history_copy), owner_mask, std::move(time_features_copy), covariate_roles,
                   tape_bytes, cache_bytes, target_mean, target_scale};
  // Turns the state of the copy into its local form in place. It must come after the copy is
  // complete: run on the source, it would alter the live model during a save.
  VQ_TRY_VOID(save_lsttn_local_state(*local.trainable_state));
  return local;
}

// The compatibility check runs on the whole forecaster, before the state is cut down to its local
// form, and only then is the copy made and written.
GeoStResult<std::string> checked_local_text(const Forecaster& forecaster, JsonStyle) {
  VQ_TRY(paper_transformer_to_json(forecaster));
  return pretty_text(VQ_TRY(local_copy(forecaster)));
}

// The caller has filled in the numeric options; the profile and the backend are added here. A
// config passed to paper_transformer_new without this step would lack both.
PyResult<Forecaster> construct(std::string profile_name, PaperGraphTransformerConfig config,
                               const std::optional<std::string>& backend) {
  const auto profile = graph_transformer_profile_from_python_name(profile_name);
  if (!profile) {
    std::string message = "unknown graph transformer profile ";
    // Writes the name as a quoted, escaped JSON string, so a name with quotes or line breaks stays
    // readable: foo gives `unknown graph transformer profile "foo"`.
    append_json_string(message, profile_name);
    return std::unexpected(value_error_from_text(std::move(message)));
  }
  config.profile = *profile;
  // The resolver reports a native error, turned into a Python exception here because this function
  // also returns ValueErrors of its own.
  config.backend = VQ_TRY(to_py_result(resolve_graph_backend(
      backend ? std::optional<std::string_view>(*backend) : std::nullopt, kTransformerOperations)));
  // Comes last because it tests the finished configuration, with profile and backend in place.
  return to_py_result(paper_transformer_new(std::move(config)));
}

// Serves both `fit` and `fit_checkpointed`; they differ only in whether the path may be left out.
PyResult<void> fit_with(Forecaster& self, const GraphTemporalFrame& frame, std::optional<FilePath> checkpoint) {
  // The path becomes a plain string before the fit starts, and stays empty when no checkpoint was
  // asked for.
  std::optional<std::string> path;
  if (checkpoint) path = checkpoint->path.string();
  // The fit changes the copy that fit_aside hands in. `self` takes it over only on success, so a
  // failed fit leaves the earlier model usable.
  return fit_aside(self, [&](Forecaster& copy) { return paper_transformer_fit_checkpointed(copy, frame, path); });
}

// The text reader, used by load_shard for the shared state. The shard round and the pair load take
// the raw form instead, because they fingerprint the bytes of the file. Either way a failed read
// becomes an Io error with the reader's own message.
GeoStResult<std::string> read_file_text(const std::string& path) {
  auto text = read_text_file(path);
  if (!text) return std::unexpected(GeoStError(GeoStError::Kind::Io, std::move(text).error()));
  return std::move(*text);
}

// The byte form: what is not UTF-8 is left to the record reader, which refuses it only in the keys
// and texts it keeps.
GeoStResult<std::string> read_file_raw(const std::string& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::unexpected(GeoStError(GeoStError::Kind::Io, std::move(bytes).error()));
  return std::move(*bytes);
}

template <class T>
GeoStResult<T> read_record(std::string_view text) {
  auto value = read_json<T>(text);
  // A parse failure becomes a serialization error that carries the JSON reader's description.
  if (!value) return std::unexpected(geo_st_serialization(value.error().display()));
  return std::move(*value);
}

// A shared state joined to a loaded local model. A scale of 0 or NaN would give a state that
// forecasts non-finite values, so the normalisation pair is held to the fit's rule first.
GeoStResult<void> join_shared_state(Forecaster& forecaster, std::string_view shared_text) {
  // The text is parsed before the model is looked at, so a broken shared state is reported even
  // when the local model is unfitted.
  const auto shared = VQ_TRY(read_record<LsttnSharedState>(shared_text));
  if (!forecaster.trainable_state) return std::unexpected(not_fitted());
  // `!(x > 0.0)` refuses zero and negative scales, and isfinite refuses NaN and the infinities. A
  // scale of 0 would otherwise be divided by a few lines below.
  if (!std::isfinite(shared.target_mean) || !std::isfinite(shared.target_scale) || !(shared.target_scale > 0.0)) {
    return std::unexpected(geo_st_invalid_frame(
        "shared LSTTN normalization must be finite with positive scale (`target_mean`, `target_scale`)"));
  }
  auto& state = *forecaster.trainable_state;
  // Loaded before the two normalisation fields are set, so a refused shared state leaves them as
  // they were.
  VQ_TRY_VOID(load_lsttn_shared_state(state, shared));
  state.target_scale = shared.target_scale;
  // This is where a raw value of 0 falls on the normalised scale, (0 - mean) / scale: a mean of 50
  // and a scale of 10 give -5. It depends on both shared values, so it must be set again whenever
  // either changes.
  state.normalized_zero = -shared.target_mean / shared.target_scale;
  return {};
}

// What one shard round needs besides the model and the frame. The paths are owned, but
// identity_json and phase are views into the caller's arguments, so this object must not outlive
// the call that made it. The normalization pair is mean first, then scale.
struct ShardRoundArguments {
  std::string shared_state_path;
  std::string checkpoint_path;
  std::string_view identity_json;
  double objective_weight = 0.0;
  std::string_view phase;
  std::optional<std::pair<double, double>> normalization;
};

// Trains `self`, which is the copy made by fit_aside, and returns the round as JSON. Any early
// return discards that copy, so a model is replaced only when its round was also built and written
// out.
GeoStResult<std::string> shard_round(Forecaster& self, const GraphTemporalFrame& frame,
                                     const ShardRoundArguments& arguments) {
  // The cheap argument tests come before any file is read or any training starts. The negated
  // comparison refuses zero and negative weights.
  if (!std::isfinite(arguments.objective_weight) || !(arguments.objective_weight > 0.0)) {
    return std::unexpected(geo_st_invalid_frame("LSTTN shard round objective weight must be finite and positive"));
  }
  PaperFitOptions options;
  options.phase = VQ_TRY(parse_lsttn_phase(arguments.phase));
  // Read here rather than through read_record, so that a bad identity is reported as an invalid
  // argument with its own wording and not as a serialization error.
  auto identity = read_json<LsttnShardIdentity>(arguments.identity_json);
  if (!identity) {
    return std::unexpected(geo_st_invalid_frame("invalid LSTTN shard identity: " + identity.error().display()));
  }
  // Stays 0 when there is no shared state yet and goes into the round in that form, so a first
  // round is marked by a base hash of 0.
  std::uint64_t base_shared_hash = 0;
  // Only a path that names nothing means no shared state yet; whatever is there is read through
  // the reader that refuses a directory, pipe or device, so a wrong path never trains from scratch.
  std::error_code failure;
  // The error_code overload does not throw. A path that cannot be examined, for example for lack
  // of permission, has a type other than not_found, so it goes on to the reader instead of
  // counting as absent.
  if (std::filesystem::status(arguments.shared_state_path, failure).type() != std::filesystem::file_type::not_found) {
    const std::string bytes = VQ_TRY(read_file_raw(arguments.shared_state_path));
    // Taken over the raw bytes of the file, the same buffer that is parsed next, so the hash and
    // the state describe one reading even if the file is replaced meanwhile. Reformatting the file
    // changes the hash though its values stay equal.
    base_shared_hash = byte_fingerprint(bytes);
    options.shared_state = VQ_TRY(read_record<LsttnSharedState>(bytes));
  }
  options.checkpoint_path = arguments.checkpoint_path;
  // Hands over whatever state the model already holds, so training can go on from it; for an
  // unfitted model this is empty.
  options.starting_state = self.trainable_state;
  options.identity = *identity;
  // Empty unless the caller gave both values; the binding refuses one without the other.
  options.global_normalization = arguments.normalization;
  VQ_TRY_VOID(paper_transformer_fit(self, frame, options));
  // Keeps the dereference below valid: the round is built from the state the fit left behind.
  if (!self.trainable_state) return std::unexpected(not_fitted());
  // The round names its shard by the node registry fingerprint and records the base it started
  // from, next to the weight and the new shared state.
  LsttnSharedRound round;
  round.shard_id = identity->node_registry_fingerprint;
  round.objective_weight = arguments.objective_weight;
  round.base_shared_hash = base_shared_hash;
  // Built after the fit, so it carries the trained values, together with the mean and scale that
  // join_shared_state later tests and uses.
  round.shared = VQ_TRY(build_lsttn_shared_state(*self.trainable_state, self.target_mean, self.target_scale));
  return lsttn_shared_round_to_json(round);
}

// Writes one fitted model as two halves and a manifest that binds them. All three texts are
// complete before any file is written, so a failure to serialize leaves the files on disk as they
// were.
GeoStResult<void> save_pair(const Forecaster& self, const std::string& local_path, const std::string& shared_path,
                            const std::string& manifest_path) {
  // Run for its error alone: a model that fails the compatibility check is refused before any part
  // of the pair is made.
  VQ_TRY(paper_transformer_to_json(self));
  if (!self.trainable_state) return std::unexpected(not_fitted());
  const auto& state = *self.trainable_state;
  const auto shared = VQ_TRY(build_lsttn_shared_state(state, self.target_mean, self.target_scale));
  // Compact, where save_local writes the pretty form. The digest below is taken over exactly these
  // bytes, so editing or reformatting a saved file makes load_pair refuse it.
  std::string local_bytes = report_text(VQ_TRY(local_copy(self)));
  std::string shared_bytes = VQ_TRY(lsttn_shared_state_to_json(shared));
  // Filled by position, with version 1 first, the version load_pair accepts. The hashes must be
  // taken here, while both strings still hold their text: they are moved into the file list just
  // below.
  const LsttnShardPairManifest manifest{1,
                                        byte_fingerprint(local_bytes),
                                        byte_fingerprint(shared_bytes),
                                        state.architecture_fingerprint,
                                        state.backbone_fingerprint,
                                        state.shared_steps,
                                        state.local_steps};
  // The manifest goes last: were the process to die between the renames, the files before it
  // would fail its digests rather than load as a mixed pair.
  std::vector<TextFileWrite> files;
  files.push_back({local_path, std::move(local_bytes)});
  files.push_back({shared_path, std::move(shared_bytes)});
  files.push_back({manifest_path, report_text(manifest)});
  return write_files_atomic(std::move(files));
}

// The model is built from the very bytes the manifest's hashes were checked against.
GeoStResult<Forecaster> load_pair(const std::string& local_path, const std::string& shared_path,
                                  const std::string& manifest_path) {
  // Read raw, like the two halves, so that one reader handles every file of the pair.
  const auto manifest = VQ_TRY(read_record<LsttnShardPairManifest>(VQ_TRY(read_file_raw(manifest_path))));
  const std::string local_bytes = VQ_TRY(read_file_raw(local_path));
  const std::string shared_bytes = VQ_TRY(read_file_raw(shared_path));
  // Both halves must match, so a local file from one save beside a shared file from another is
  // refused here, before either is parsed into a model.
  if (manifest.version != 1 || byte_fingerprint(local_bytes) != manifest.local_hash ||
      byte_fingerprint(shared_bytes) != manifest.shared_hash) {
    return std::unexpected(
        geo_st_invalid_frame("LSTTN shard pair is incomplete or does not match its commit manifest"));
  }
  Forecaster forecaster = VQ_TRY(paper_transformer_from_json(local_bytes));
  VQ_TRY_VOID(join_shared_state(forecaster, shared_bytes));
  // The dereference is valid because join_shared_state has already refused a model without a
  // trainable state.
  const auto& state = *forecaster.trainable_state;
  // The digests vouch for the files, this test for the outcome: the fingerprints and step counts
  // of the joined state must equal those save_pair took from the live model.
  if (state.architecture_fingerprint != manifest.architecture_fingerprint ||
      state.backbone_fingerprint != manifest.backbone_fingerprint || state.shared_steps != manifest.shared_steps ||
      state.local_steps != manifest.local_steps) {
    return std::unexpected(geo_st_invalid_frame("LSTTN shard pair state does not match its commit manifest"));
  }
  return forecaster;
}

// Binds a report function given as a template argument. The report and its text are both made with
// the lock released. The inner lambda spells out its return type because VQ_TRY may return an
// error where the last line returns a string.
template <FixedString Name, auto Report>
auto report_member() {
  return method<Name>([](const Forecaster& self) -> GeoStResult<std::string> {
    return without_gil([&]() -> GeoStResult<std::string> { return report_text(VQ_TRY(Report(self))); });
  });
}

// Shared by the three forecasts that take only a horizon. The conformal forecast needs calibration
// rows as well and is bound by hand below.
template <FixedString Name, auto Predict>
auto predict_member() {
  return method<Name, "(horizon)">([](const Forecaster& self, std::uint64_t horizon) -> PyResult<GeoStRows> {
    return to_py_result(without_gil([&] { return Predict(self, horizon); }));
  });
}

}  // namespace

const ClassDefinition& PaperGraphTransformerForecasterClass::definition() {
  using C = PaperGraphTransformerForecasterClass;
  static const ClassDefinition definition = define_class<C>(
      constructor<"(profile, lookback=12, hidden_size=16, attention_heads=4, graph_order=2, experts=4, "
                  "periodicity=24, recent_window=12, epochs=80, learning_rate=0.01, weight_decay=0.00001, "
                  "batch_size=32, backend=None)">(
          [](std::string profile, std::uint64_t lookback, std::uint64_t hidden_size, std::uint64_t attention_heads,
             std::uint64_t graph_order, std::uint64_t experts, std::uint64_t periodicity,
             std::uint64_t recent_window, std::uint64_t epochs, double learning_rate, double weight_decay,
             std::uint64_t batch_size, std::optional<std::string> backend) -> PyResult<Forecaster> {
            // Set by name rather than by position: most of these options are integers of one type,
            // so a swapped pair in a brace list would go unnoticed. An option missing from this
            // block would silently keep the config's own default.
            PaperGraphTransformerConfig config;
            config.lookback = lookback;
            config.hidden_size = hidden_size;
            config.attention_heads = attention_heads;
            config.graph_order = graph_order;
            config.experts = experts;
            config.periodicity = periodicity;
            config.recent_window = recent_window;
            config.epochs = epochs;
            config.learning_rate = learning_rate;
            config.weight_decay = weight_decay;
            config.batch_size = batch_size;
            return construct(std::move(profile), std::move(config), backend);
          }),
      method<"fit", "(frame, checkpoint_path=None)">(
          [](Forecaster& self, Ref<GraphTemporalFrameClass> frame, std::optional<FilePath> checkpoint_path) {
            // A path of None arrives as an empty optional and makes this a fit without a
            // checkpoint.
            return fit_with(self, *frame, std::move(checkpoint_path));
          }),
      method<"fit_checkpointed", "(frame, checkpoint_path)">(
          [](Forecaster& self, Ref<GraphTemporalFrameClass> frame, FilePath checkpoint_path) {
            return fit_with(self, *frame, std::move(checkpoint_path));
          }),
      method<"fit_shard_round",
             "(frame, shared_state_path, checkpoint_path, identity_json, objective_weight, phase=\"supervised\", "
             "normalization_mean=None, normalization_scale=None)">(
          [](Forecaster& self, Ref<GraphTemporalFrameClass> frame, FilePath shared_state_path, FilePath checkpoint_path,
             std::string_view identity_json, double objective_weight, std::string_view phase,
             std::optional<double> normalization_mean,
             std::optional<double> normalization_scale) -> PyResult<std::string> {
            // True when exactly one of the two was given; neither or both pass. A mean without its
            // scale is thus refused before the model is copied.
            if (normalization_mean.has_value() != normalization_scale.has_value()) {
              return std::unexpected(value_error_from_static_text(
                  "normalization_mean and normalization_scale must be supplied together"));
            }
            ShardRoundArguments arguments{shared_state_path.path.string(), checkpoint_path.path.string(),
                                          identity_json, objective_weight, phase, std::nullopt};
            // After the test above, one value's presence proves the other's. The order is mean,
            // then scale.
            if (normalization_mean) arguments.normalization = std::pair(*normalization_mean, *normalization_scale);
            // `arguments` and the frame are captured by reference, which is enough because the
            // work ends before this call returns. The round's JSON comes back only when the
            // trained copy has been installed.
            return fit_aside(self, [&](Forecaster& copy) { return shard_round(copy, *frame, arguments); });
          }),
      method<"prepare_shard_warm_start", "(identity_json)">(
          [](Forecaster& self, std::string_view identity_json) -> PyResult<void> {
            // Changes the model, so it works on a copy like the fits do: an identity that is
            // refused leaves the forecaster as it was.
            return fit_aside(self, [&](Forecaster& copy) { return prepare_shard_warm_start(copy, identity_json); });
          }),
      static_method<"reduce_shard_rounds", "(rounds, expected_base_hash)">(
          [](std::vector<std::string> rounds, std::uint64_t expected_base_hash) {
            // Needs no instance: the result depends only on the round texts and the expected base
            // hash, and the strings are native copies that can be read unlocked.
            return without_gil([&] { return reduce_shard_rounds(rounds, expected_base_hash); });
          }),
      predict_member<"predict", paper_transformer_predict>(),
      predict_member<"predict_owned", paper_transformer_predict_owned>(),
      predict_member<"predict_median", paper_transformer_predict_median>(),
      method<"predict_conformal_json", "(horizon, calibration_actual, calibration_median, alpha=0.1)">(
          [](const Forecaster& self, std::uint64_t horizon, std::vector<GeoStRows> calibration_actual,
             std::vector<GeoStRows> calibration_median, double alpha) -> PyResult<std::string> {
            // Only the forecast runs without the lock; its text is written below with the lock
            // held again.
            const auto forecast = VQ_TRY(to_py_result(without_gil([&] {
              return paper_transformer_predict_conformal(self, horizon, calibration_actual, calibration_median, alpha);
            })));
            return report_text(forecast);
          }),
      method<"historical_fits">(
          [](const Forecaster& self) -> PyResult<std::pair<std::uint64_t, GeoStRows>> {
            return to_py_result(without_gil([&] { return paper_transformer_historical_fits(self); }));
          }),
      method<"score", "(actual)">([](const Forecaster& self, GeoStRows actual) -> PyResult<double> {
        return to_py_result(without_gil([&] { return paper_transformer_score(self, actual); }));
      }),
      method<"save", "(path)">([](const Forecaster& self, FilePath path) -> GeoStResult<void> {
        // The serializer here writes the pretty form, so a saved file differs in layout from the
        // compact text of `to_json`, though both describe the same record.
        return without_gil([&] { return save_graph_record_file(path.path.string(), self, checked_pretty_text); });
      }),
      method<"save_local", "(path)">([](const Forecaster& self, FilePath path) -> GeoStResult<void> {
        // Writes only the local form of the state, the first file load_shard asks for. An unfitted
        // model is refused by local_copy, where a plain `save` makes no such test of its own.
        return without_gil([&] { return save_graph_record_file(path.path.string(), self, checked_local_text); });
      }),
      method<"save_shard_pair", "(local_path, shared_path, manifest_path)">(
          [](const Forecaster& self, FilePath local_path, FilePath shared_path,
             FilePath manifest_path) -> GeoStResult<void> {
            return without_gil([&] {
              return save_pair(self, local_path.path.string(), shared_path.path.string(), manifest_path.path.string());
            });
          }),
      class_method<"load", "(path)">([](FilePath path) -> GeoStResult<ClassObject<C>> {
        return ClassObject<C>{VQ_TRY(
            without_gil([&] { return load_graph_record_file(path.path.string(), paper_transformer_from_json); }))};
      }),
      class_method<"load_shard", "(local_path, shared_state_path)">(
          [](FilePath local_path, FilePath shared_state_path) -> GeoStResult<ClassObject<C>> {
            // Loading and joining share one release of the lock. The object is made only after
            // both succeed, so a shared state that does not fit the local model gives an error and
            // no half-joined forecaster.
            Forecaster forecaster = VQ_TRY(without_gil([&]() -> GeoStResult<Forecaster> {
              Forecaster loaded = VQ_TRY(load_graph_record_file(local_path.path.string(), paper_transformer_from_json));
              // There is no manifest on this path: what ties the two files together is the set of
              // tests in join_shared_state. load_shard_pair adds the digest and step checks for
              // files saved as a pair.
              VQ_TRY_VOID(join_shared_state(loaded, VQ_TRY(read_file_text(shared_state_path.path.string()))));
              return loaded;
            }));
            return ClassObject<C>{std::move(forecaster)};
          }),
      class_method<"load_shard_pair", "(local_path, shared_path, manifest_path)">(
          [](FilePath local_path, FilePath shared_path, FilePath manifest_path) -> GeoStResult<ClassObject<C>> {
            // One release covers reading, hashing, parsing and joining; the Python object is made
            // after the last manifest test has passed.
            return ClassObject<C>{VQ_TRY(without_gil([&] {
              return load_pair(local_path.path.string(), shared_path.path.string(), manifest_path.path.string());
            }))};
          }),
      method<"to_json">(
          [](const Forecaster& self) { return without_gil([&] { return paper_transformer_to_json(self); }); }),
      class_method<"from_json", "(value)">([](std::string_view value) -> GeoStResult<ClassObject<C>> {
        return ClassObject<C>{VQ_TRY(without_gil([&] { return paper_transformer_from_json(value); }))};
      }),
      method<"backend">([](const Forecaster& self) { return paper_transformer_backend(self); }),
      method<"architecture_json">(
          [](const Forecaster& self) { return report_text(paper_transformer_architecture(self)); }),
      report_member<"parameter_inventory_json", paper_transformer_parameter_inventory>(),
      report_member<"memory_telemetry_json", paper_transformer_memory_telemetry>(),
      report_member<"edge_diagnostics_json", paper_transformer_edge_diagnostics>());
  return definition;
}

}  // namespace velquarion::python
