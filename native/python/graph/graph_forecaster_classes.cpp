// The graph forecaster classes (see graph_forecaster_classes.h). Each constructor resolves its
// backend before the forecaster tests the options; fit, predict, score and backtest release the
// interpreter lock for the forecaster's work, and everything else holds it.
#include "python/graph/graph_forecaster_classes.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "accelerator/operations.h"
#include "geo_st/record_files.h"
#include "json/json.h"
#include "python/errors_to_pyerr.h"
#include "python/file_path.h"
#include "python/function.h"
#include "python/gil.h"
#include "python/graph/graph_frame_class.h"

namespace velquarion::python {

namespace {

// The error here is already a Python exception, so a body that declares this type can also raise
// errors of its own. Bodies that declare GeoStResult hand back the native error instead, and
// to_py_result turns the one into the other.
template <class T>
using PyResult = std::expected<T, PyErr>;

// The accelerator operations each model runs: what its constructor resolves the backend for.
constexpr std::array kDcrnnOperations = {AcceleratorOperation::Affine, AcceleratorOperation::CsrDiffusion,
                                         AcceleratorOperation::Dense};
// One list serves both STAEformer and Graph WaveNet, so an operation added for one model is asked
// of the other's backend as well.
constexpr std::array kWindowOperations = {AcceleratorOperation::Affine, AcceleratorOperation::CsrDiffusion};
// The same two operations as kWindowOperations in the other order. The list travels as a span, so
// its order reaches both the resolver and the record check.
constexpr std::array kDelayOperations = {AcceleratorOperation::CsrDiffusion, AcceleratorOperation::Affine};

// The forecaster operations behind the shared members, per native model.
template <class N>
struct GraphModel;

// There is no `score` here, so score_member cannot be instantiated for this model; its class binds
// `backtest` in that place.
template <>
struct GraphModel<DcrnnForecaster> {
  static constexpr auto fit = dcrnn_fit;
  static constexpr auto predict = dcrnn_predict;
  static constexpr auto to_json = dcrnn_to_json;
  static constexpr auto from_json = dcrnn_from_json;
  static constexpr auto backend = dcrnn_backend;
  // read_record checks stored selections against this span, while the constructor names the array
  // itself. Both must stay the same list, or a record saved by a constructed model could be
  // checked against operations it was not resolved for.
  static constexpr std::span<const AcceleratorOperation> operations = kDcrnnOperations;
};

// Shares kWindowOperations with Graph WaveNet. Each name must match what the member templates
// below look up, since they reach the model through GraphModel<N> alone.
template <>
struct GraphModel<STAEformerForecaster> {
  static constexpr auto fit = staeformer_fit;
  static constexpr auto predict = staeformer_predict;
  static constexpr auto score = staeformer_score;
  static constexpr auto to_json = staeformer_to_json;
  static constexpr auto from_json = staeformer_from_json;
  static constexpr auto backend = staeformer_backend;
  static constexpr std::span<const AcceleratorOperation> operations = kWindowOperations;
};

template <>
struct GraphModel<GraphWaveNetForecaster> {
  static constexpr auto fit = graph_wavenet_fit;
  static constexpr auto predict = graph_wavenet_predict;
  static constexpr auto score = graph_wavenet_score;
  static constexpr auto to_json = graph_wavenet_to_json;
  static constexpr auto from_json = graph_wavenet_from_json;
  static constexpr auto backend = graph_wavenet_backend;
  static constexpr std::span<const AcceleratorOperation> operations = kWindowOperations;
};

// The native type is named differently from its Python class: PropagationDelayGraphForecaster owns
// a DelayAwareGraphTransformer, and the tag's Native type ties the two together.
template <>
struct GraphModel<DelayAwareGraphTransformer> {
  static constexpr auto fit = propagation_delay_fit;
  static constexpr auto predict = propagation_delay_predict;
  static constexpr auto score = propagation_delay_score;
  static constexpr auto to_json = propagation_delay_to_json;
  static constexpr auto from_json = propagation_delay_from_json;
  static constexpr auto backend = propagation_delay_backend;
  static constexpr std::span<const AcceleratorOperation> operations = kDelayOperations;
};

// A report's compact text, written into a buffer that starts at 128 bytes.
template <class T>
std::string report_text(const T& report) {
  std::string text;
  text.reserve(128);
  JsonWriter writer(text, JsonStyle::Compact);
  write_json_to(writer, report);
  return text;
}

template <class C>
auto fit_member() {
  using N = typename C::Native;
  // Fitted aside and installed on success: a failed or interrupted fit leaves the model as it was.
  return method<"fit", "(frame)">([](N& self, Ref<GraphTemporalFrameClass> frame) -> PyResult<void> {
    // The whole fit, the copy of the model included, runs with the lock released. If a signal
    // handler raised meanwhile, without_gil turns even a finished fit into an error, and VQ_TRY
    // leaves the body before anything is installed.
    N fitted = VQ_TRY(to_py_result(without_gil([&]() -> GeoStResult<N> {
      // Starting from a copy keeps the configuration and the resolved backend; the price is a
      // second model in memory for the length of the fit.
      N fresh = self;
      VQ_TRY_VOID(GraphModel<N>::fit(fresh, *frame));
      return fresh;
    })));
    // Reached only after a successful fit and with the lock held again, so Python code does not
    // see a half-replaced model.
    self = std::move(fitted);
    return {};
  });
}

// The model is read through a const reference and the rows are made natively; they become a Python
// value only after without_gil has taken the lock back.
template <class C>
auto predict_member() {
  using N = typename C::Native;
  return method<"predict", "(horizon)">([](const N& self, std::uint64_t horizon) -> PyResult<GeoStRows> {
    return to_py_result(without_gil([&] { return GraphModel<N>::predict(self, horizon); }));
  });
}

// `actual` arrives as the native row type, taken by value, so the released work reads its own rows
// and touches no Python object.
template <class C>
auto score_member() {
  using N = typename C::Native;
  return method<"score", "(actual)">([](const N& self, GeoStRows actual) -> PyResult<double> {
    return to_py_result(without_gil([&] { return GraphModel<N>::score(self, actual); }));
  });
}

// Returns the selection the model carries without releasing the lock, since there is no long work
// to do.
template <class C>
auto backend_member() {
  using N = typename C::Native;
  return method<"backend">([](const N& self) { return GraphModel<N>::backend(self); });
}

template <class C>
auto to_json_member() {
  using N = typename C::Native;
  // Gives the compact form. `save` passes the same to_json function to the file writer instead,
  // which supplies the style argument itself.
  return method<"to_json">(
      [](const N& self) -> GeoStResult<std::string> {
        return without_gil([&] { return GraphModel<N>::to_json(self, JsonStyle::Compact); });
      });
}

// A record read from text whose backend selection is one the constructor could have made for the
// model's operations (over the record's own list of backends), or refused naming the member, and
// names a backend of this build: the forecasts run on, and `backend()` reports, the stored selection.
template <class N>
GeoStResult<N> read_record(std::string_view text) {
  // Parsing comes first, then the selection's consistency, then its presence in this build, so a
  // malformed record is reported as such even when its backend is missing too.
  N model = VQ_TRY(GraphModel<N>::from_json(text));
  // The check returns a fault or nothing. describe() is given the member's path, so the message
  // leads the reader to `config.backend` in the record.
  if (auto fault = check_backend_record(model.config.backend.accelerator_selection(), GraphModel<N>::operations)) {
    return std::unexpected(geo_st_invalid_frame("fitted record " + fault->describe("config.backend")));
  }
  // A record made where another backend was at hand names one this build may lack.
  if (auto resolved = resolve_compute_backend(model.config.backend.selected); !resolved) {
    // The resolved value serves only as a test and is dropped: the model keeps the selection its
    // record stored.
    return std::unexpected(geo_st_invalid_backend(resolved.error().message()));
  }
  return model;
}

template <class C>
auto from_json_member() {
  using N = typename C::Native;
  return class_method<"from_json", "(value)">([](std::string_view value) -> GeoStResult<ClassObject<C>> {
    // The reading runs unlocked; the class object is put together afterwards, once the lock is
    // back and the model has passed every test in read_record.
    return ClassObject<C>{VQ_TRY(without_gil([&] { return read_record<N>(value); }))};
  });
}

template <class C>
auto save_member() {
  using N = typename C::Native;
  return method<"save", "(path)">([](const N& self, FilePath path) -> GeoStResult<void> {
    // The serializer is passed as a function, so the text is made and the file written within one
    // release of the lock.
    return without_gil([&] { return save_graph_record_file(path.path.string(), self, GraphModel<N>::to_json); });
  });
}

template <class C>
auto load_member() {
  using N = typename C::Native;
  return class_method<"load", "(path)">([](FilePath path) -> GeoStResult<ClassObject<C>> {
    // read_record is the reader here too, so a file gets the same backend checks as a text given
    // to from_json. Passing the model's bare from_json would skip them.
    return ClassObject<C>{
        VQ_TRY(without_gil([&] { return load_graph_record_file(path.path.string(), read_record<N>); }))};
  });
}

// The view made here points into the caller's string, which must live until the call returns; the
// constructor bodies own that string as a parameter. Python's None arrives as an empty optional
// and leaves the choice to resolve_graph_backend.
GeoStResult<ComputeBackendSelection> backend_for(const std::optional<std::string>& backend,
                                                 std::span<const AcceleratorOperation> operations) {
  return resolve_graph_backend(backend ? std::optional<std::string_view>(*backend) : std::nullopt, operations);
}

}  // namespace

const ClassDefinition& DCRNNForecasterClass::definition() {
  using C = DCRNNForecasterClass;
  // Built on the first call and kept for the life of the process, so callers may hold the
  // reference. The signature text and the lambda's parameters are matched by position: a new
  // option must be added at the same place in both.
  static const ClassDefinition definition = define_class<C>(
      constructor<"(diffusion_steps=2, hidden_size=8, epochs=160, learning_rate=0.03, teacher_forcing_start=1.0, "
                  "teacher_forcing_end=0.2, ridge=0.0001, backend=None)">(
          [](std::uint64_t diffusion_steps, std::uint64_t hidden_size, std::uint64_t epochs, double learning_rate,
             double teacher_forcing_start, double teacher_forcing_end, double ridge,
             std::optional<std::string> backend) -> GeoStResult<DcrnnForecaster> {
            ComputeBackendSelection selection = VQ_TRY(backend_for(backend, kDcrnnOperations));
            // The options are filled by position. Four doubles stand side by side (learning_rate,
            // the two teacher forcing values, ridge), so a swapped pair would still compile.
            return dcrnn_new({diffusion_steps, hidden_size, epochs, learning_rate, teacher_forcing_start,
                              teacher_forcing_end, ridge, std::move(selection)});
          }),
      fit_member<C>(), predict_member<C>(),
      method<"backtest", "(frame, train_size)">(
          [](const DcrnnForecaster& self, Ref<GraphTemporalFrameClass> frame,
             std::uint64_t train_size) -> PyResult<std::string> {
            // The model is only read, so a backtest leaves its fitted state alone. A native error
            // or an interruption leaves the body here, before any text is written.
            const GraphBacktestReport report =
                VQ_TRY(to_py_result(without_gil([&] { return dcrnn_backtest(self, *frame, train_size); })));
            // The lock is held again at this point; only the backtest itself ran without it.
            return report_text(report);
          }),
      save_member<C>(), load_member<C>(), to_json_member<C>(), backend_member<C>(), from_json_member<C>());
  return definition;
}

const ClassDefinition& STAEformerForecasterClass::definition() {
  using C = STAEformerForecasterClass;
  static const ClassDefinition definition = define_class<C>(
      constructor<"(lookback=8, attention_heads=4, hidden_size=8, epochs=120, learning_rate=0.02, ridge=0.0001, "
                  "backend=None)">(
          [](std::uint64_t lookback, std::uint64_t attention_heads, std::uint64_t hidden_size, std::uint64_t epochs,
             double learning_rate, double ridge,
             std::optional<std::string> backend) -> GeoStResult<STAEformerForecaster> {
            ComputeBackendSelection selection = VQ_TRY(backend_for(backend, kWindowOperations));
            // Four integers of one type come first, so the order lookback, attention_heads,
            // hidden_size, epochs is kept by hand and not by the compiler.
            return staeformer_new(
                {lookback, attention_heads, hidden_size, epochs, learning_rate, ridge, std::move(selection)});
          }),
      fit_member<C>(), predict_member<C>(), score_member<C>(), save_member<C>(), load_member<C>(),
      to_json_member<C>(), from_json_member<C>(), backend_member<C>());
  return definition;
}

const ClassDefinition& GraphWaveNetForecasterClass::definition() {
  using C = GraphWaveNetForecasterClass;
  static const ClassDefinition definition = define_class<C>(
      constructor<"(lookback=8, dilation_depth=3, hidden_size=8, epochs=120, learning_rate=0.02, ridge=0.0001, "
                  "backend=None)">(
          [](std::uint64_t lookback, std::uint64_t dilation_depth, std::uint64_t hidden_size, std::uint64_t epochs,
             double learning_rate, double ridge,
             std::optional<std::string> backend) -> GeoStResult<GraphWaveNetForecaster> {
            ComputeBackendSelection selection = VQ_TRY(backend_for(backend, kWindowOperations));
            // The same layout as the STAEformer options except that dilation_depth takes the
            // second place, where attention_heads stands there.
            return graph_wavenet_new(
                {lookback, dilation_depth, hidden_size, epochs, learning_rate, ridge, std::move(selection)});
          }),
      fit_member<C>(), predict_member<C>(), score_member<C>(), save_member<C>(), load_member<C>(),
      to_json_member<C>(), from_json_member<C>(), backend_member<C>());
  return definition;
}

const ClassDefinition& PropagationDelayGraphForecasterClass::definition() {
  using C = PropagationDelayGraphForecasterClass;
  static const ClassDefinition definition = define_class<C>(
      constructor<"(horizon=1, edge_delay_prior=None, ridge=0.000001, backend=None)">(
          [](std::uint64_t horizon, std::optional<std::vector<std::uint64_t>> edge_delay_prior, double ridge,
             std::optional<std::string> backend) -> GeoStResult<DelayAwareGraphTransformer> {
            ComputeBackendSelection selection = VQ_TRY(backend_for(backend, kDelayOperations));
            // None and an empty list both reach the model as an empty vector, so it cannot tell an
            // omitted prior from an empty one.
            return propagation_delay_new(
                {horizon, edge_delay_prior ? std::move(*edge_delay_prior) : std::vector<std::uint64_t>{}, ridge,
                 std::move(selection)});
          }),
      fit_member<C>(), predict_member<C>(), score_member<C>(),
      method<"edge_delay_sensitivity">(
          [](const DelayAwareGraphTransformer& self) {
            // The released work returns a plain string, which cannot carry an Interrupted error.
            // If a signal handler raises during it, without_gil still returns the text, and the
            // guarded call raises the stored exception in its place. The text is written unlocked
            // too, unlike the one of `backtest`.
            return without_gil([&] { return report_text(edge_delay_sensitivity(self)); });
          }),
      save_member<C>(), load_member<C>(), to_json_member<C>(), from_json_member<C>(), backend_member<C>());
  return definition;
}

}  // namespace velquarion::python
