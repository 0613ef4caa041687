// The GraphSAGE-family artifacts: text forms, the tagged model read with its kind anywhere, the
// envelope checks in order, and the rebuild checks that refuse contradicting shapes.
#include <filesystem>

#include "graphsage_support.h"

namespace velquarion::testing {
namespace {

// Trains or builds one small encoder of each kind, writes it as JSON, and uses those texts as the
// base for every check that follows. Reading has two stages: the reader turns text into an
// artifact record and reports JSON errors, and a loader for one kind then rebuilds the encoder and
// reports contradictions inside the record. The tests damage the text to reach the first stage and
// the parsed record to reach the second. `texts_of_every_kind` ties them together, so its order is
// shared by all tests that index into it. The last test takes the same path through a file on
// disk.
GraphSageEncoder fitted_homogeneous() {
  auto encoder = *graphsage_new(small_config({3, 2}, 2), 2);
  graphsage_fit(encoder, *graphsage_build_graph(5, ring_edges(5)), ramp_rows(5, 2)).value();
  return encoder;
}

// Each triple is a source type, a relation id and a target type. The nodes alternate between types
// 0 and 1, and each edge obeys its relation: 0 → 1 and 0 → 3 run from type 0 to type 1 under
// relation 0, while 1 → 2 and 3 → 0 run back under relation 1.
HinSageEncoder fitted_hinsage() {
  HinSageConfig config;
  config.hidden_dims = {3};
  config.epochs = 2;
  config.neighbor_samples = {1, 0};
  auto encoder = *hinsage_new(config, 2, 2, {{0, 0, 1}, {1, 1, 0}});
  const auto graph = *hinsage_validate_node_types({0, 1, 0, 1}, 2, 2, encoder.edge_type_triples,
                                                  {{0, 1, 0}, {0, 3, 0}, {1, 2, 1}, {3, 0, 1}});
  hinsage_fit(encoder, graph, ramp_rows(4, 2)).value();
  return encoder;
}

// The positions are relied on below: 0 is a fitted homogeneous encoder, 1 an untrained relational
// one, 2 a fitted HinSAGE one, and 3 a homogeneous one with no layers. Inserting a kind in the
// middle would shift what the other tests damage. Each call builds and fits anew.
std::vector<std::string> texts_of_every_kind() {
  auto hetero = *hetero_graphsage_new(HeteroGraphSageConfig{}, 2, 3);
  return {*graphsage_to_artifact_json(fitted_homogeneous()), *hetero_graphsage_to_artifact_json(hetero),
          *hinsage_to_artifact_json(fitted_hinsage()), *graphsage_to_artifact_json(*graphsage_new(small_config({}), 3))};
}

TEST(GraphSageArtifact, EveryKindRoundTripsToTheSameBytes) {
  const auto texts = texts_of_every_kind();
  {
    auto rebuilt = *graphsage_from_artifact(*read_graphsage_encoder_artifact(texts[0]));
    // Comparing text with text covers member order and number formatting as well as the values.
    EXPECT_EQ(*graphsage_to_artifact_json(rebuilt), texts[0]);
    // The lists kept by a fit are not part of the artifact, so a rebuilt encoder needs a graph
    // passed in to reproduce its fitted embeddings.
    EXPECT_FALSE(rebuilt.neighbor_lists.has_value());
  }
  EXPECT_EQ(*hetero_graphsage_to_artifact_json(*hetero_graphsage_from_artifact(*read_graphsage_encoder_artifact(texts[1]))),
            texts[1]);
  EXPECT_EQ(*hinsage_to_artifact_json(*hinsage_from_artifact(*read_graphsage_encoder_artifact(texts[2]))), texts[2]);
  EXPECT_EQ(*graphsage_to_artifact_json(*graphsage_from_artifact(*read_graphsage_encoder_artifact(texts[3]))), texts[3]);
  // An encoder without layers writes empty arrays instead of dropping the members; the reader
  // treats a missing member as an error.
  EXPECT_NE(texts[3].find("\"layers\": []"), std::string::npos);
  EXPECT_NE(texts[3].find("\"loss_curve\": []"), std::string::npos);
  // The text ends at the closing brace, with no newline after it.
  EXPECT_EQ(texts[0].back(), '}');
}

TEST(GraphSageArtifact, WritesTheDocumentedLayout) {
  const std::string text = texts_of_every_kind()[2];
  const std::string head =
      "{\n  \"artifact_type\": \"velquarion.neural.graphsage_encoder\",\n  \"artifact_version\": 1,\n  \"model\": {\n"
      "    \"kind\": \"hin_sage\",\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  // This seed lies above 2^63, about 9.22e18, so a signed 64-bit integer could not hold it, and a
  // path through a double could lose its low digits.
  EXPECT_NE(text.find("\"seed\": 11609406442174222900"), std::string::npos);
  EXPECT_NE(text.find("\"learning_rate\": 0.05,"), std::string::npos);
  // Small values are spelled out as plain decimals here, not in exponent form.
  EXPECT_NE(text.find("\"l2_regularization\": 0.00001,"), std::string::npos);
  EXPECT_NE(text.find("\"edge_type_triples\": [\n      [\n        0,\n        0,\n        1\n      ],"), std::string::npos);
  // The tag belongs to the outer model. The nested encoder starts straight with its own members.
  EXPECT_NE(text.find("\"inner\": {\n      \"input_dim\": 2,"), std::string::npos) << "inner has no kind";
}

// The homogeneous model of a small encoder with `model_fields` in place of its members.
std::string envelope_with(std::string_view model) {
  // The model text is pasted in unchecked, which lets cases pass `3` or `[]` where an object
  // belongs. The doubled braces are how fmt writes a literal brace.
  return fmt::format("{{\"artifact_type\":\"velquarion.neural.graphsage_encoder\",\"artifact_version\":1,\"model\":{}}}",
                     model);
}

// Leaves out `backend` on purpose: the reader must fill in the default, and one case below adds
// the member as null to show that null does not count as absent.
constexpr std::string_view kConfig =
    R"({"hidden_dims":[1],"epochs":1,"learning_rate":0.5,"negative_samples":1,"seed":1,"add_self_loop":true,"l2_regularization":0})";
constexpr std::string_view kLayer = R"({"in_dim":1,"out_dim":1,"self_weight":[0.5],"neigh_weight":[0.25],"bias":[0]})";

// The kind fragments are pasted in as they are, so `kind_first` must bring its own trailing comma
// and `kind_last` its own leading one. With both left empty the model has no kind at all.
std::string model(std::string_view config = kConfig, std::string_view layer = kLayer, std::string_view kind_first = "",
                  std::string_view kind_last = "") {
  return fmt::format(R"({{{}"input_dim":1,"output_dim":1,"config":{},"layers":[{}],"loss_curve":[]{}}})", kind_first,
                     config, layer, kind_last);
}

TEST(GraphSageArtifact, ReadsTheKindWhereverItStands) {
  const auto first = read_graphsage_encoder_artifact(envelope_with(model(kConfig, kLayer, R"("kind":"homogeneous",)")));
  // With the tag at the end, the reader meets every member before it knows which model they belong
  // to, so it has to hold them until the kind arrives.
  const auto last = read_graphsage_encoder_artifact(envelope_with(model(kConfig, kLayer, "", R"(,"kind":"homogeneous")")));
  ASSERT_TRUE(first.has_value()) << first.error().display();
  ASSERT_TRUE(last.has_value()) << last.error().display();
  EXPECT_EQ(*first, *last);
  const auto& config = std::get<HomogeneousGraphSageEncoderArtifact>(first->model).config;
  EXPECT_EQ(config.backend, default_backend_selection()) << "a config without backend";
  EXPECT_EQ(config.learning_rate, 0.5f);
  // `starts` is compared as a prefix, so whatever the message says after it stays free. The cases
  // marked as held put the kind last, which checks that members set aside earlier still give the
  // same errors as members read directly.
  struct Case {
    const char* why;
    std::string text;
    std::string starts;
  } cases[] = {
      {"no kind", envelope_with(model()), "json error: missing field `kind`"},
      {"a kind of another case", envelope_with(model(kConfig, kLayer, R"("kind":"Homogeneous",)")),
       "json error: unknown variant `Homogeneous`, expected one of `homogeneous`, `hetero`, `hin_sage`"},
      {"a kind that is no string", envelope_with(model(kConfig, kLayer, "", R"(,"kind":3)")),
       "json error: invalid type: integer `3`, expected variant identifier"},
      {"a layer without bias", envelope_with(model(kConfig, R"({"in_dim":1,"out_dim":1,"self_weight":[0.5],"neigh_weight":[0.25]})",
                                                   R"("kind":"homogeneous",)")),
       "json error: missing field `bias`"},
      {"a backend of null", envelope_with(model(R"({"hidden_dims":[1],"epochs":1,"learning_rate":0.5,"negative_samples":1,"seed":1,"add_self_loop":true,"l2_regularization":0,"backend":null})",
                                                kLayer, R"("kind":"homogeneous",)")),
       "json error: invalid type: null, expected struct BackendSelection"},
      {"a model that is no object", envelope_with("3"),
       "json error: invalid type: integer `3`, expected internally tagged enum GraphSageModelArtifact"},
      {"two kinds", envelope_with(model(kConfig, kLayer, R"("kind":"homogeneous",)", R"(,"kind":"homogeneous")")),
       "json error: duplicate field `kind`"},
      {"two kinds, held", envelope_with(model(kConfig, kLayer, "", R"(,"kind":"homogeneous","kind":"hetero")")),
       "json error: duplicate field `kind`"},
      {"an empty model array", envelope_with("[]"), "json error: missing field `kind`"},
      {"a layer of four elements", envelope_with(model(kConfig, "[1,1,[0.5],[0.25]]", R"("kind":"homogeneous",)")),
       "json error: invalid length 4, expected struct GraphSageLayer with 5 elements"},
      {"a layer of six elements", envelope_with(model(kConfig, "[1,1,[0.5],[0.25],[0],1]", R"("kind":"homogeneous",)")),
       "json error: invalid length 6, expected 5 elements in sequence"},
      {"a held layer of six elements", envelope_with(model(kConfig, "[1,1,[0.5],[0.25],[0],1]", "", R"(,"kind":"homogeneous")")),
       "json error: invalid length 6, expected 5 elements in sequence"},
      {"a model array of six members",
       envelope_with(fmt::format(R"(["homogeneous",1,1,{},[{}],[],7])", kConfig, kLayer)),
       "json error: invalid length 6, expected 5 elements in sequence"},
  };
  for (const Case& c : cases) {
    const std::string got = message(read_graphsage_encoder_artifact(c.text));
    // Cutting the message to the length of the expected text makes this a prefix comparison that
    // still prints both strings on failure.
    EXPECT_EQ(got.substr(0, c.starts.size()), c.starts) << c.why << ": " << got;
  }
}

TEST(GraphSageArtifact, ModelAndLayersReadFromTheirArrayForms) {
  const auto object = *read_graphsage_encoder_artifact(envelope_with(model(kConfig, kLayer, R"("kind":"homogeneous",)")));
  // In array form position replaces names: the kind, input width, output width, config, layers and
  // loss curve. The layer is an array too, in the order in_dim, out_dim, self weights, neighbour
  // weights, bias.
  const auto array = read_graphsage_encoder_artifact(
      envelope_with(fmt::format(R"(["homogeneous",1,1,{},[[1,1,[0.5],[0.25],[0]]],[]])", kConfig)));
  ASSERT_TRUE(array.has_value()) << array.error().display();
  EXPECT_EQ(*array, object);
  // A relational model array: the kind, then the six members; the triples keep their own rule.
  const std::string hetero = *hetero_graphsage_to_artifact_json(*hetero_graphsage_new(HeteroGraphSageConfig{}, 2, 3));
  const auto record = *read_graphsage_encoder_artifact(hetero);
  const auto& relational = std::get<HeteroGraphSageEncoderArtifact>(record.model);
  // Writing the inner model alone gives its members without the kind, which is why the array below
  // starts with the tag by hand.
  const std::string members = write_json(relational);
  std::string as_array = "[\"hetero\"";
  // The order of these keys is the order the array form is read in; swapping two would put a value
  // in the wrong member.
  for (const char* key : {"input_dim", "output_dim", "relation_count", "config", "layers", "loss_curve"}) {
    as_array.append(",").append(write_json(*parse_json(members)->find(key)));
  }
  // `as_array` is left without its closing bracket so that it can be used twice: closed here, and
  // given one extra element just below.
  const auto read_back = read_graphsage_encoder_artifact(envelope_with(as_array + "]"));
  ASSERT_TRUE(read_back.has_value()) << read_back.error().display();
  EXPECT_EQ(read_back->model, record.model);
  // The count leaves out the kind: six members plus the extra `[]` make length 7 against an
  // expected 6. The 62 is the length of the expected text, including its trailing space.
  EXPECT_EQ(message(read_graphsage_encoder_artifact(envelope_with(as_array + ",[]]"))).substr(0, 62),
            "json error: invalid length 7, expected 6 elements in sequence ");
  std::string hin = *hinsage_to_artifact_json(fitted_hinsage());
  const std::string triple = "[\n        0,\n        0,\n        1\n      ]";
  // Stops the test if the layout changed, since `replace` would throw on a position that was not
  // found.
  ASSERT_NE(hin.find(triple), std::string::npos);
  hin.replace(hin.find(triple), triple.size(), "[0, 0, 1, 1]");
  EXPECT_EQ(message(read_graphsage_encoder_artifact(hin)).substr(0, 62),
            "json error: invalid length 4, expected 3 elements in sequence ");
}

TEST(GraphSageArtifact, LoadersCheckTypeThenVersionThenKind) {
  const auto record = *read_graphsage_encoder_artifact(texts_of_every_kind()[1]);
  // Copies the good record each time and changes only the envelope, so the model stays a valid
  // relational one.
  auto with = [&](std::string type, std::uint32_t version) {
    GraphSageEncoderArtifact a = record;
    a.artifact_type = std::move(type);
    a.artifact_version = version;
    return a;
  };
  // Both type and version are wrong here, and the type is reported. The leading space also shows
  // that the type is matched exactly, without trimming.
  EXPECT_EQ(message(hetero_graphsage_from_artifact(with(" velquarion.neural.graphsage_encoder", 2))),
            "invalid argument: unsupported artifact type  velquarion.neural.graphsage_encoder");
  EXPECT_EQ(message(hetero_graphsage_from_artifact(with("velquarion.neural.graphsage_encoder", 2))),
            "invalid argument: unsupported artifact version 2");
  // The envelope is correct in these cases, so the loaders get as far as the kind and refuse a
  // model that belongs to another loader.
  EXPECT_EQ(message(graphsage_from_artifact(record)), "invalid argument: artifact model kind is not homogeneous");
  EXPECT_EQ(message(hinsage_from_artifact(record)), "invalid argument: artifact model kind is not hinsage");
  EXPECT_EQ(message(hetero_graphsage_from_artifact(*read_graphsage_encoder_artifact(texts_of_every_kind()[0]))),
            "invalid argument: artifact model kind is not heterogeneous");
}

TEST(GraphSageArtifact, RebuildRefusesShapesThatContradictEachOther) {
  // Input width 2 and hidden widths {3, 2} give layers 2 → 3 → 2 and an output width of 2. Each
  // edit below breaks one link of that chain.
  const auto good = *read_graphsage_encoder_artifact(texts_of_every_kind()[0]);
  using Edit = void (*)(HomogeneousGraphSageEncoderArtifact&);
  // The message names the first layer that disagrees. Removing the last hidden width leaves layer
  // 1 without an entry, so it is layer 1; changing `output_dim` to 3 leaves both layers
  // consistent, so the index is 2, one past the last layer.
  struct Case {
    const char* why;
    Edit edit;
    std::string expected;
  } cases[] = {
      {"short neighbour weights", [](auto& m) { m.layers[1].neigh_weight.pop_back(); },
       "invalid argument: artifact layer 1 does not match the encoder widths (input_dim, config.hidden_dims, output_dim)"},
      {"a chain that breaks", [](auto& m) { m.layers[1].in_dim = 2; },
       "invalid argument: artifact layer 1 does not match the encoder widths (input_dim, config.hidden_dims, output_dim)"},
      {"widths against hidden_dims", [](auto& m) { m.config.hidden_dims[0] = 4; },
       "invalid argument: artifact layer 0 does not match the encoder widths (input_dim, config.hidden_dims, output_dim)"},
      {"a layer too many", [](auto& m) { m.config.hidden_dims.pop_back(); },
       "invalid argument: artifact layer 1 does not match the encoder widths (input_dim, config.hidden_dims, output_dim)"},
      {"output width", [](auto& m) { m.output_dim = 3; },
       "invalid argument: artifact layer 2 does not match the encoder widths (input_dim, config.hidden_dims, output_dim)"},
      {"no input width", [](auto& m) { m.input_dim = 0; }, "invalid argument: input feature dimension must be positive (input_dim 0)"},
      {"huge epochs", [](auto& m) { m.config.epochs = ~std::uint64_t{0}; }, "invalid argument: epochs is too large"},
  };
  for (const Case& c : cases) {
    // A fresh copy per case keeps the edits from piling up.
    GraphSageEncoderArtifact crafted = good;
    c.edit(std::get<HomogeneousGraphSageEncoderArtifact>(crafted.model));
    EXPECT_EQ(message(graphsage_from_artifact(crafted)), c.expected) << c.why;
  }
  auto hetero = *read_graphsage_encoder_artifact(texts_of_every_kind()[1]);
  // Relation weights count towards the shape too, so one missing value is enough to refuse the
  // layer.
  std::get<HeteroGraphSageEncoderArtifact>(hetero.model).layers[0].relation_weights.pop_back();
  EXPECT_EQ(message(hetero_graphsage_from_artifact(hetero)),
            "invalid argument: artifact layer 0 does not match the encoder widths (input_dim, config.hidden_dims, "
            "output_dim, relation_count)");
  auto hin = *read_graphsage_encoder_artifact(texts_of_every_kind()[2]);
  // One triple is left while the inner encoder still counts two relations.
  std::get<HinSageEncoderArtifact>(hin.model).edge_type_triples.pop_back();
  EXPECT_EQ(message(hinsage_from_artifact(hin)), "invalid argument: HinSAGE artifact schema does not match its inner encoder: `relation_count` and the count of "
            "`edge_type_triples`");

  // A relation's node types are settings the file records once; its id and the types' bound are not.
  struct Triple {
    EdgeTypeTriple triple;
    std::string expected;
  } triples[] = {
      {{1, 0, 1}, "ok"},
      {{0, 1, 1}, "invalid argument: HinSAGE artifact edge_type_triples[0] (0, 1, 1) names relation 1: relation ids run 0, "
                  "1, ... in order"},
      {{0, 0, 2}, "invalid argument: HinSAGE artifact edge_type_triples[0] (0, 0, 2) names a node type beyond "
                  "node_type_count 2"},
  };
  for (const Triple& t : triples) {
    auto record = *read_graphsage_encoder_artifact(texts_of_every_kind()[2]);
    std::get<HinSageEncoderArtifact>(record.model).edge_type_triples[0] = t.triple;
    EXPECT_EQ(message(hinsage_from_artifact(record)), t.expected) << edge_type_triple_text(t.triple);
  }
}

TEST(GraphSageArtifact, RebuildRefusesABackendNoResolutionWrites) {
  auto record = *read_graphsage_encoder_artifact(texts_of_every_kind()[0]);
  // A reference into the record, so the edit below changes what the loader receives.
  BackendSelection& backend = std::get<HomogeneousGraphSageEncoderArtifact>(record.model).config.backend;
  ASSERT_EQ(backend.requested, "cpu");
  backend.selected = "metal";
  // Compared only up to the opening bracket, because the list of available backends that follows
  // may differ between machines.
  EXPECT_TRUE(message(graphsage_from_artifact(record))
                  .starts_with("invalid argument: config.backend.selected \"metal\" is not \"cpu\", which requested "
                               "\"cpu\" selects among available ["));
}

TEST(GraphSageArtifact, FilesSaveAtomicallyAndRefuseWhatCannotLoad) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // directory.
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("vq_graphsage_{}", ::getpid());
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "encoder.json").string();
  const GraphSageEncoder encoder = fitted_homogeneous();
  ASSERT_EQ(message(save_graphsage_encoder_file(encoder, path)), "ok");
  const auto loaded = *load_graphsage_encoder_file(path);
  EXPECT_EQ(loaded.layers, encoder.layers);
  EXPECT_EQ(loaded.loss_curve, encoder.loss_curve);
  const FeatureRows rows = ramp_rows(5, 2);
  const auto graph = *graphsage_build_graph(5, ring_edges(5));
  // The loaded encoder carries no neighbour lists, so both sides are given the graph explicitly;
  // equal layers then have to produce equal embeddings.
  EXPECT_EQ(*graphsage_encode_graph(loaded, graph, rows), *graphsage_encode_graph(encoder, graph, rows));
  GraphSageEncoder broken = encoder;
  // JSON has no way to write NaN, so the save is refused up front instead of producing a file that
  // could not be loaded.
  broken.loss_curve[0] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(message(save_graphsage_encoder_file(broken, path)),
            "invalid argument: encoder holds a non-finite loss_curve value");
  auto infinite = *read_graphsage_encoder_artifact(*graphsage_to_artifact_json(encoder));
  // Set on the parsed record, since an infinity could not be written into the JSON text. The
  // loader has to catch it by itself.
  std::get<HomogeneousGraphSageEncoderArtifact>(infinite.model).layers[0].bias[0] = INFINITY;
  EXPECT_EQ(message(graphsage_from_artifact(infinite)),
            "invalid argument: encoder holds a layer weight beyond the 32-bit float range");
  // Also shows that the refused save left the earlier file in place: it still parses and fails
  // only on its kind.
  EXPECT_EQ(message(load_hinsage_encoder_file(path)), "invalid argument: artifact model kind is not hinsage");
  // Only the prefix is compared, as the rest may depend on the operating system.
  EXPECT_EQ(message(load_graphsage_encoder_file((dir / "missing.json").string())).substr(0, 10), "io error: ");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velquarion::testing
