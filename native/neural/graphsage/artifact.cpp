// The GraphSAGE-family encoder artifacts (see artifact.h).
#include "neural/graphsage/artifact.h"

#include <cmath>
#include <optional>
#include <string_view>

#include "accelerator/size_math.h"
#include "neural/artifact/files.h"

namespace velquarion {
namespace {

// `widths` names the fields a layer's shape follows from, so the refusal says what disagrees.
NeuralError layer_mismatch(std::size_t layer, std::string_view widths) {
  // The index counts from 0, and check_layers also passes layers.size() when the chain as a whole
  // is wrong. Two good layers with a third missing are thus reported as layer 2, one past the last
  // one stored.
  return neural_invalid("artifact layer {} does not match the encoder widths ({})", layer, widths);
}

// True when a flat matrix has exactly in * out values, so a 3 by 2 matrix needs 6. The sizes can
// come from a file, so the product goes through checked_count, and a product it can't give counts
// as a mismatch instead of being compared in wrapped form.
bool holds(const std::vector<float>& values, std::uint64_t in, std::uint64_t out) {
  const auto size = checked_count(in, out);
  return size && values.size() == *size;
}

// The construction checks of the settings and the layer chain from `input_dim`: one layer per
// entry of `hidden_dims`, each `in_dim` the width before it, `output_dim` the last width.
template <class Layer, class Matrices>
Result<void, NeuralError> check_layers(std::uint64_t input_dim, std::uint64_t output_dim,
                                       std::span<const std::uint64_t> hidden_dims, std::uint64_t epochs,
                                       std::uint64_t negative_samples, std::span<const Layer> layers,
                                       std::string_view widths, Matrices&& matrices_hold) {
  // A zero width has to be refused before the loop: with in_dim 0 the expected matrix size is 0,
  // and empty matrices would pass holds.
  if (input_dim == 0) return std::unexpected(neural_invalid("input feature dimension must be positive (input_dim 0)"));
  VQ_TRY_VOID(validate_hidden_dims(hidden_dims));
  VQ_TRY_VOID(check_training_counts(epochs, negative_samples));
  // `in` carries the width that the next layer must accept. With input_dim 16 and hidden_dims {32,
  // 8}, layer 0 must be 16 to 32, layer 1 must be 32 to 8, and `in` ends at 8, which output_dim
  // must equal.
  std::uint64_t in = input_dim;
  for (std::size_t l = 0; l < layers.size(); ++l) {
    const Layer& layer = layers[l];
    // The order of the tests matters: the bound on l guards the read of hidden_dims[l], and
    // matrices_hold runs last, on a layer whose widths already agree with the chain.
    if (l >= hidden_dims.size() || layer.in_dim != in || layer.out_dim != hidden_dims[l] ||
        !holds(layer.self_weight, layer.in_dim, layer.out_dim) || layer.bias.size() != layer.out_dim ||
        !matrices_hold(layer)) {
      return std::unexpected(layer_mismatch(l, widths));
    }
    in = layer.out_dim;
  }
  // The loop stops at layers that are wrong or too many. What remains is too few layers, which the
  // loop can't see, or an output_dim other than the last width.
  if (layers.size() != hidden_dims.size() || output_dim != in) {
    return std::unexpected(layer_mismatch(layers.size(), widths));
  }
  return {};
}

// A fit records one loss per epoch and an unfitted encoder none: a curve of another length was
// edited after the fit (it would report a fit of other epochs than the settings say).
Result<void, NeuralError> check_loss_curve_length(std::size_t length, std::uint64_t epochs) {
  // With 10 epochs, lengths 0 and 10 pass and 9 is refused.
  if (length == 0 || length == epochs) return {};
  return std::unexpected(neural_invalid(
      "artifact loss_curve length {} does not match config.epochs {} (one value per epoch, none before a fit)", length,
      epochs));
}

// `kind` is the position of the wanted alternative in GraphSageModelArtifact: 0 homogeneous, 1
// hetero, 2 HinSAGE. Reordering that variant means changing the numbers the rebuild functions
// pass. They call this before std::get, which would throw on another alternative.
Result<void, NeuralError> check_envelope(const GraphSageEncoderArtifact& artifact, std::size_t kind,
                                         std::string_view kind_message) {
  if (artifact.artifact_type != kGraphSageArtifactType) {
    return std::unexpected(neural_invalid("unsupported artifact type {}", artifact.artifact_type));
  }
  if (artifact.artifact_version != kGraphSageArtifactVersion) {
    return std::unexpected(neural_invalid("unsupported artifact version {}", artifact.artifact_version));
  }
  if (artifact.model.index() != kind) return std::unexpected(neural_invalid("{}", kind_message));
  return {};
}

// The records of the encoders, holding `loss_curve` (the encoder's, copied or not).
HomogeneousGraphSageEncoderArtifact homogeneous_record(const GraphSageEncoder& encoder, std::vector<float> loss_curve) {
  // The curve arrives by value and is moved in, so the caller decides how it is copied. The config
  // and the layers are copied here, because the encoder stays untouched.
  return HomogeneousGraphSageEncoderArtifact{.input_dim = encoder.input_dim,
                                             .output_dim = encoder.output_dim,
                                             .config = encoder.config,
                                             .layers = encoder.layers,
                                             .loss_curve = std::move(loss_curve)};
}

HeteroGraphSageEncoderArtifact hetero_record(const HeteroGraphSageEncoder& encoder, std::vector<float> loss_curve) {
  return HeteroGraphSageEncoderArtifact{.input_dim = encoder.input_dim,
                                        .output_dim = encoder.output_dim,
                                        .relation_count = encoder.relation_count,
                                        .config = encoder.config,
                                        .layers = encoder.layers,
                                        .loss_curve = std::move(loss_curve)};
}

HinSageEncoderArtifact hinsage_record(const HinSageEncoder& encoder, std::vector<float> loss_curve) {
  // The HinSAGE record has no curve of its own, so the losses go into the inner record.
  HeteroGraphSageEncoderArtifact inner = hetero_record(encoder.inner, std::move(loss_curve));
  // The widths are read from `inner` before it is moved into the last field. The neighbour samples
  // are written twice, beside the config and within it, and hinsage_from_artifact demands that
  // both lists are equal.
  return HinSageEncoderArtifact{.input_dim = inner.input_dim,
                                .output_dim = inner.output_dim,
                                .node_type_count = encoder.node_type_count,
                                .relation_count = encoder.relation_count,
                                .edge_type_triples = encoder.edge_type_triples,
                                .neighbor_samples = encoder.config.neighbor_samples,
                                .config = encoder.config,
                                .inner = std::move(inner)};
}

GraphSageEncoderArtifact envelope(GraphSageModelArtifact model) {
  return GraphSageEncoderArtifact{std::string(kGraphSageArtifactType), kGraphSageArtifactVersion, std::move(model)};
}

// An empty span counts as finite. Callers use this to check settings alone, with no layers and no
// curve.
bool all_finite(std::span<const float> values) {
  for (float v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// Where a non-finite value comes from: a save meets what a fit made of an overflow; a rebuild
// only a number beyond the 32-bit float range, read as infinite (the JSON form has no other).
enum class ValueSource { Fit, File };

// Values a save would write as null, which reading refuses: refused by the save and by the
// rebuild.
template <class Layer, class Config>
Result<void, NeuralError> check_finite(ValueSource source, const Config& config, std::span<const Layer> layers,
                                        std::span<const float> loss_curve) {
  // The same finding gets a wording that fits its source: a fit can really hold an infinity or a
  // NaN, while a file holds a number too large for a float.
  auto refuse = [source](std::string_view what) {
    if (source == ValueSource::File) {
      return std::unexpected(neural_invalid("encoder holds a {} beyond the 32-bit float range", what));
    }
    return std::unexpected(neural_invalid("encoder holds a non-finite {}", what));
  };
  if (!std::isfinite(config.learning_rate)) return refuse("learning_rate");
  if (!std::isfinite(config.l2_regularization)) return refuse("l2_regularization");
  for (const Layer& layer : layers) {
    bool finite = all_finite(layer.self_weight) && all_finite(layer.bias);
    // The layer type decides at compile time which matrices are scanned: the single neigh_weight
    // of a homogeneous layer, or the list of relation_weights of a heterogeneous one. Once
    // `finite` is false, the remaining matrices are skipped.
    if constexpr (requires { layer.neigh_weight; }) {
      finite = finite && all_finite(layer.neigh_weight);
    } else {
      for (const auto& matrix : layer.relation_weights) finite = finite && all_finite(matrix);
    }
    if (!finite) return refuse("layer weight");
  }
  // A curve as long as its epochs: a million values between looks for a stop.
  constexpr std::size_t kValuesPerLook = std::size_t{1} << 20;
  // A curve of 2,500,000 values is scanned as two blocks of 1,048,576 and a last one of 402,848.
  // The std::min keeps that last subspan inside the curve, and an empty curve never enters the
  // loop.
  for (std::size_t begin = 0; begin < loss_curve.size(); begin += kValuesPerLook) {
    VQ_TRY_VOID(check_interrupt());
    if (!all_finite(loss_curve.subspan(begin, std::min(kValuesPerLook, loss_curve.size() - begin))))
      return refuse("loss_curve value");
  }
  return {};
}

}  // namespace

// Builds the record directly, without a look for a stop and without a finiteness check, so it
// can't fail with an error value. The functions that write text or files from an encoder take the
// *_record_for_write path instead.
GraphSageEncoderArtifact graphsage_to_artifact(const GraphSageEncoder& encoder) {
  return envelope(homogeneous_record(encoder, encoder.loss_curve));
}

GraphSageEncoderArtifact hetero_graphsage_to_artifact(const HeteroGraphSageEncoder& encoder) {
  return envelope(hetero_record(encoder, encoder.loss_curve));
}

GraphSageEncoderArtifact hinsage_to_artifact(const HinSageEncoder& encoder) {
  return envelope(hinsage_record(encoder, encoder.inner.loss_curve));
}

Result<GraphSageEncoderArtifact, NeuralError> graphsage_record_for_write(const GraphSageEncoder& encoder) {
  // loss_curve_copy may end early, and its error then leaves this function before a record is
  // built. Non-finite values are not looked for here: the text and file functions run
  // check_encoder_writable first.
  return envelope(homogeneous_record(encoder, VQ_TRY(loss_curve_copy(encoder.loss_curve))));
}

Result<GraphSageEncoderArtifact, NeuralError> hetero_graphsage_record_for_write(
    const HeteroGraphSageEncoder& encoder) {
  return envelope(hetero_record(encoder, VQ_TRY(loss_curve_copy(encoder.loss_curve))));
}

Result<GraphSageEncoderArtifact, NeuralError> hinsage_record_for_write(const HinSageEncoder& encoder) {
  // The curve belongs to encoder.inner, as the HinSAGE encoder trains through it.
  return envelope(hinsage_record(encoder, VQ_TRY(loss_curve_copy(encoder.inner.loss_curve))));
}

// Writes the record as it stands. The encoder overloads below check for non-finite values before
// they come here; a caller with a record of its own gets no such check.
Result<std::string, NeuralError> graphsage_artifact_to_json(const GraphSageEncoderArtifact& artifact) {
  return write_json(artifact, JsonStyle::Pretty);
}

namespace {

// What a save refuses, the text form refuses too: a null in place of a non-finite value would
// make a text that its own load refuses.
Result<void, NeuralError> check_encoder_writable(const GraphSageEncoder& encoder) {
  // The span is spelled out because the template can't deduce Layer from a std::vector.
  return check_finite(ValueSource::Fit, encoder.config, std::span<const GraphSageLayer>(encoder.layers),
                      encoder.loss_curve);
}
Result<void, NeuralError> check_encoder_writable(const HeteroGraphSageEncoder& encoder) {
  return check_finite(ValueSource::Fit, encoder.config, std::span<const HeteroGraphSageLayer>(encoder.layers),
                      encoder.loss_curve);
}
Result<void, NeuralError> check_encoder_writable(const HinSageEncoder& encoder) {
  // A HinSAGE encoder holds two sets of settings, and both are written. This call covers the outer
  // settings with the inner layers and curve.
  VQ_TRY_VOID(check_finite(ValueSource::Fit, encoder.config,
                           std::span<const HeteroGraphSageLayer>(encoder.inner.layers), encoder.inner.loss_curve));
  // The empty layer span and curve limit this second pass to the inner learning_rate and
  // l2_regularization, since the weights were scanned just above.
  return check_finite(ValueSource::Fit, encoder.inner.config, std::span<const HeteroGraphSageLayer>(), {});
}

}  // namespace

Result<std::string, NeuralError> graphsage_to_artifact_json(const GraphSageEncoder& encoder) {
  // Checking before the record is made means a refused encoder costs no copy of its layers.
  VQ_TRY_VOID(check_encoder_writable(encoder));
  return graphsage_artifact_to_json(VQ_TRY(graphsage_record_for_write(encoder)));
}
Result<std::string, NeuralError> hetero_graphsage_to_artifact_json(const HeteroGraphSageEncoder& encoder) {
  VQ_TRY_VOID(check_encoder_writable(encoder));
  return graphsage_artifact_to_json(VQ_TRY(hetero_graphsage_record_for_write(encoder)));
}
Result<std::string, NeuralError> hinsage_to_artifact_json(const HinSageEncoder& encoder) {
  VQ_TRY_VOID(check_encoder_writable(encoder));
  return graphsage_artifact_to_json(VQ_TRY(hinsage_record_for_write(encoder)));
}

// Only parses. The type, version, kind and shapes are judged later by the *_from_artifact function
// that takes the record.
Result<GraphSageEncoderArtifact, NeuralError> read_graphsage_encoder_artifact(std::string_view text) {
  return read_artifact_record<GraphSageEncoderArtifact>(text);
}

// All checks read the record in place, and nothing is moved out until the last one has passed. A
// new check must go above the moves, since config, layers and curve are left unspecified after
// them.
Result<GraphSageEncoder, NeuralError> graphsage_from_artifact(GraphSageEncoderArtifact artifact,
                                                              std::span<const AcceleratorOperation> operations) {
  VQ_TRY_VOID(check_envelope(artifact, 0, "artifact model kind is not homogeneous"));
  auto& model = std::get<HomogeneousGraphSageEncoderArtifact>(artifact.model);
  VQ_TRY_VOID(check_layers(model.input_dim, model.output_dim, std::span<const std::uint64_t>(model.config.hidden_dims),
                           model.config.epochs, model.config.negative_samples,
                           std::span<const GraphSageLayer>(model.layers),
                           "input_dim, config.hidden_dims, output_dim", [](const GraphSageLayer& layer) { return holds(layer.neigh_weight, layer.in_dim, layer.out_dim); }));
  VQ_TRY_VOID(check_loss_curve_length(model.loss_curve.size(), model.config.epochs));
  VQ_TRY_VOID(
      check_finite(ValueSource::File, model.config, std::span<const GraphSageLayer>(model.layers), model.loss_curve));
  // The stored backend is judged against `operations`, so the same record can be judged for
  // different sets of operations.
  VQ_TRY_VOID(check_stored_backend_record(model.config.backend, operations, "config.backend"));
  GraphSageEncoder encoder;
  encoder.config = std::move(model.config);
  encoder.layers = std::move(model.layers);
  encoder.loss_curve = std::move(model.loss_curve);
  encoder.input_dim = model.input_dim;
  encoder.output_dim = model.output_dim;
  return encoder;
}

Result<HeteroGraphSageEncoder, NeuralError> hetero_graphsage_from_artifact(
    GraphSageEncoderArtifact artifact, std::span<const AcceleratorOperation> operations) {
  VQ_TRY_VOID(check_envelope(artifact, 1, "artifact model kind is not heterogeneous"));
  auto& model = std::get<HeteroGraphSageEncoderArtifact>(artifact.model);
  // Zero must be refused by name: layers with no relation matrices would match a relation_count of
  // 0, and the check below would then let them pass.
  if (model.relation_count == 0) {
    return std::unexpected(neural_invalid("relation_count must be positive for a hetero model"));
  }
  VQ_TRY_VOID(check_layers(model.input_dim, model.output_dim, std::span<const std::uint64_t>(model.config.hidden_dims),
                           model.config.epochs, model.config.negative_samples,
                           std::span<const HeteroGraphSageLayer>(model.layers),
                           "input_dim, config.hidden_dims, output_dim, relation_count",
                           [&](const HeteroGraphSageLayer& layer) {
                             // A layer needs one matrix per relation, all of the layer's own
                             // shape. With 3 relations and a layer from 16 to 32, that is three
                             // matrices of 512 values.
                             if (layer.relation_weights.size() != model.relation_count) return false;
                             for (const auto& matrix : layer.relation_weights) {
                               if (!holds(matrix, layer.in_dim, layer.out_dim)) return false;
                             }
                             return true;
                           }));
  VQ_TRY_VOID(check_loss_curve_length(model.loss_curve.size(), model.config.epochs));
  VQ_TRY_VOID(check_finite(ValueSource::File, model.config, std::span<const HeteroGraphSageLayer>(model.layers),
                           model.loss_curve));
  VQ_TRY_VOID(check_stored_backend_record(model.config.backend, operations, "config.backend"));
  HeteroGraphSageEncoder encoder;
  encoder.config = std::move(model.config);
  encoder.layers = std::move(model.layers);
  encoder.loss_curve = std::move(model.loss_curve);
  encoder.input_dim = model.input_dim;
  encoder.output_dim = model.output_dim;
  encoder.relation_count = model.relation_count;
  return encoder;
}

namespace {

// The first setting the inner encoder's record holds otherwise than the outer settings give it.
std::optional<std::string_view> inner_config_disagreeing(const HeteroGraphSageConfig& stored,
                                                         const HeteroGraphSageConfig& expected) {
  // Fields are compared in a fixed order and the name of the first difference is returned as a
  // view of a literal, so it outlives the call. The two floating settings are compared exactly,
  // with no tolerance.
  if (stored.hidden_dims != expected.hidden_dims) return "hidden_dims";
  if (stored.epochs != expected.epochs) return "epochs";
  if (stored.learning_rate != expected.learning_rate) return "learning_rate";
  if (stored.negative_samples != expected.negative_samples) return "negative_samples";
  if (stored.seed != expected.seed) return "seed";
  if (stored.l2_regularization != expected.l2_regularization) return "l2_regularization";
  if (stored.backend != expected.backend) return "backend";
  // No value means that all seven settings agree.
  return std::nullopt;
}

}  // namespace

Result<HinSageEncoder, NeuralError> hinsage_from_artifact(GraphSageEncoderArtifact artifact,
                                                          std::span<const AcceleratorOperation> operations) {
  VQ_TRY_VOID(check_envelope(artifact, 2, "artifact model kind is not hinsage"));
  auto& model = std::get<HinSageEncoderArtifact>(artifact.model);
  // All conditions are evaluated when the table is built, which is harmless because they only
  // compare numbers and lists. The loop then reports the first that fails, so the order of rows
  // sets which message wins. Rows two and three together also rule out a relation_count of 0.
  const std::pair<bool, std::string_view> rules[] = {
      {model.node_type_count > 0, "`node_type_count` (0)"},
      {!model.edge_type_triples.empty(), "`edge_type_triples` (none)"},
      {model.relation_count == model.edge_type_triples.size(), "`relation_count` and the count of `edge_type_triples`"},
      {model.relation_count == model.inner.relation_count, "`relation_count` and `inner.relation_count`"},
      {model.input_dim == model.inner.input_dim, "`input_dim` and `inner.input_dim`"},
      {model.output_dim == model.inner.output_dim, "`output_dim` and `inner.output_dim`"},
      {model.neighbor_samples.empty() || model.neighbor_samples.size() == model.relation_count,
       "`neighbor_samples` and `relation_count`"},
      {model.neighbor_samples == model.config.neighbor_samples, "`neighbor_samples` and `config.neighbor_samples`"},
  };
  // Within this loop `holds` is the outcome of the rule and hides the matrix check of the same
  // name.
  for (const auto& [holds, fields] : rules) {
    if (!holds) return std::unexpected(neural_invalid("HinSAGE artifact schema does not match its inner encoder: {}", fields));
  }
  // The node types of a relation are the caller's to choose; its id and the types' bound are not.
  for (std::size_t r = 0; r < model.edge_type_triples.size(); ++r) {
    const EdgeTypeTriple& triple = model.edge_type_triples[r];
    // The middle entry is the relation id and must equal the position: at index 2, {0, 2, 1}
    // passes and {0, 1, 1} is refused.
    if (triple[1] != r) {
      return std::unexpected(neural_invalid("HinSAGE artifact edge_type_triples[{}] {} names relation {}: relation ids "
                                            "run 0, 1, ... in order",
                                            r, edge_type_triple_text(triple), triple[1]));
    }
    // The outer entries are node types counted from 0, so a node_type_count of 3 admits 0, 1 and
    // 2.
    if (triple[0] >= model.node_type_count || triple[2] >= model.node_type_count) {
      return std::unexpected(neural_invalid("HinSAGE artifact edge_type_triples[{}] {} names a node type beyond "
                                            "node_type_count {}",
                                            r, edge_type_triple_text(triple), model.node_type_count));
    }
  }
  VQ_TRY_VOID(check_stored_backend_record(model.config.backend, operations, "config.backend"));
  // A refit builds the inner encoder from the outer settings: any other inner settings would load
  // one architecture and train another.
  if (const auto field = inner_config_disagreeing(model.inner.config, hinsage_inner_config(model.config))) {
    return std::unexpected(neural_invalid(
        "HinSAGE artifact config does not match its inner encoder's config (`config.{}` and `inner.config.{}`)", *field,
        *field));
  }
  // Covers the outer settings only. Two equal infinities pass the comparison above, so equality
  // alone doesn't prove them finite. The inner settings, weights and curve are checked by the call
  // below.
  VQ_TRY_VOID(check_finite(ValueSource::File, model.config, std::span<const HeteroGraphSageLayer>(), {}));
  HinSageEncoder encoder;
  // The inner record gets an envelope of its own so that it can pass through the full
  // heterogeneous rebuild, with its shape, curve and backend checks. Here model.inner is consumed,
  // so comparisons between outer and inner fields have to come earlier.
  encoder.inner = VQ_TRY(hetero_graphsage_from_artifact(envelope(std::move(model.inner)), operations));
  // The separate neighbor_samples list of the record needs no copy, since the rules above proved
  // it equal to the one in the config.
  encoder.config = std::move(model.config);
  encoder.edge_type_triples = std::move(model.edge_type_triples);
  encoder.node_type_count = model.node_type_count;
  encoder.relation_count = model.relation_count;
  return encoder;
}

Result<void, NeuralError> save_graphsage_encoder_file(const GraphSageEncoder& encoder, const std::string& path) {
  // The check comes before save_artifact_file is called, so an encoder refused for a non-finite
  // value leaves the path untouched.
  VQ_TRY_VOID(check_encoder_writable(encoder));
  return save_artifact_file(path, VQ_TRY(graphsage_record_for_write(encoder)));
}

Result<void, NeuralError> save_hetero_graphsage_encoder_file(const HeteroGraphSageEncoder& encoder,
                                                             const std::string& path) {
  VQ_TRY_VOID(check_encoder_writable(encoder));
  return save_artifact_file(path, VQ_TRY(hetero_graphsage_record_for_write(encoder)));
}

Result<void, NeuralError> save_hinsage_encoder_file(const HinSageEncoder& encoder, const std::string& path) {
  // Picks the HinSAGE overload, which looks at both the outer and the inner settings.
  VQ_TRY_VOID(check_encoder_writable(encoder));
  return save_artifact_file(path, VQ_TRY(hinsage_record_for_write(encoder)));
}

Result<GraphSageEncoder, NeuralError> load_graphsage_encoder_file(const std::string& path) {
  // Rebuilds with the default kGraphSageOperations. A caller that needs other operations has to
  // load the record and call graphsage_from_artifact itself. A file of another kind parses, and is
  // then refused by the envelope check.
  return graphsage_from_artifact(VQ_TRY(load_artifact_record<GraphSageEncoderArtifact>(path)));
}
Result<HeteroGraphSageEncoder, NeuralError> load_hetero_graphsage_encoder_file(const std::string& path) {
  return hetero_graphsage_from_artifact(VQ_TRY(load_artifact_record<GraphSageEncoderArtifact>(path)));
}
Result<HinSageEncoder, NeuralError> load_hinsage_encoder_file(const std::string& path) {
  // The parsed record is a temporary that moves straight into the rebuild, so the weights are not
  // held twice on this path.
  return hinsage_from_artifact(VQ_TRY(load_artifact_record<GraphSageEncoderArtifact>(path)));
}

}  // namespace velquarion

namespace velquarion {
// These two lines pair with VQ_JSON_EXTERN_ENUM and VQ_JSON_EXTERN_RECORD in artifact.h, and the
// types named in both places have to stay the same.
VQ_JSON_INSTANTIATE_ENUM(GraphSageModelArtifact);
VQ_JSON_INSTANTIATE_RECORD(GraphSageEncoderArtifact);
}  // namespace velquarion
