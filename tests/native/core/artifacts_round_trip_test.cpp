// Round trips over random models of every kind: written, read back and written again, a model
// file, a weights file, a quantile set text or an encoder text gives the same bytes and an equal
// record, and the record read back predicts exactly as the one written.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <fstream>
#include <sstream>

#include "artifacts_models.h"
#include "artifacts_support.h"
#include "core/artifacts/model_files.h"
#include "core/artifacts/model_json.h"
#include "core/artifacts/weights_artifact.h"
#include "core/booster/classifier_predict.h"
#include "core/data/categorical_json.h"
#include "core/tree/ensemble_prediction.h"

namespace velquarion {
namespace {

using artifacts_test::RandomArtifacts;
using artifacts_test::ScratchDir;

// Within a test one generator runs through every round, so the models of a round depend on the
// draws made before it. To replay a failing round, keep the rounds before it; SCOPED_TRACE gives
// its number.
constexpr int kRounds = 150;

// Binary mode keeps line endings as they stand on disk, so the comparison is of bytes. A file that
// cannot be opened comes back as an empty string, not as an error.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Equal bit for bit (NaN and the sign of zero included), or the same error.
template <class R>
void expect_same_predictions(const R& a, const R& b) {
  // The dereferences below need both results to hold a value, or neither. A failed ASSERT leaves
  // this helper only; the calling test carries on with its round.
  ASSERT_EQ(a.has_value(), b.has_value());
  if (!a) {
    EXPECT_EQ(a.error().display(), b.error().display());
    return;
  }
  ASSERT_EQ(a->size(), b->size());
  // Comparing with == would reject a NaN against itself and accept -0.0 for 0.0; memcmp does
  // neither. The size check before it keeps the read inside both buffers.
  EXPECT_EQ(std::memcmp(a->data(), b->data(), a->size() * sizeof((*a)[0])), 0);
}

// The two paths must differ: with one path the second save would overwrite the first, and the file
// would be compared with itself.
template <class M, class Save, class Load>
void expect_file_round_trip(const M& model, Save&& save, Load&& load, const std::filesystem::path& first,
                            const std::filesystem::path& second) {
  // The streamed message is evaluated only when the assertion fails, so the second save runs just
  // to fetch the error text.
  ASSERT_TRUE(save(first, model).has_value()) << save(first, model).error().display();
  const auto loaded = load(first);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
  EXPECT_EQ(*loaded, model);
  ASSERT_TRUE(save(second, *loaded).has_value());
  // The byte comparison catches a value that operator== takes as equal but that is written
  // differently the second time.
  EXPECT_EQ(file_text(first), file_text(second));
}

TEST(ArtifactRoundTrips, RegressorModelAndWeightsFiles) {
  ScratchDir dir;
  RandomArtifacts random(8);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // The same draw shapes the model here and the rows below, so the prediction inputs fit the
    // model they are given to.
    const std::size_t sparse = random.below(3);
    const Model model = random.model(sparse);
    expect_file_round_trip(model, save_model_file, load_model_file, dir.path / "a.json", dir.path / "b.json");
    expect_file_round_trip(model, save_model_weights_file, load_model_weights_file, dir.path / "wa.json",
                           dir.path / "wb.json");
    // The value tree reads the model file to the same record.
    EXPECT_EQ(from_json_value<Model>(parse_json(file_text(dir.path / "a.json")).value()).value(), model);

    // The helper saves to a.json first and puts the copy in b.json, and the weights files have
    // names of their own, so a.json still holds this round's model.
    const Model loaded = load_model_file(dir.path / "a.json").value();
    const Dataset rows = random.rows(16, model.feature_count, sparse);
    expect_same_predictions(regressor_predict_cpu(regressor_ensemble(model), rows),
                            regressor_predict_cpu(regressor_ensemble(loaded), rows));
  }
}

TEST(ArtifactRoundTrips, ClassifierAndRankerModelFiles) {
  ScratchDir dir;
  RandomArtifacts random(9);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const ClassifierModel classifier = random.classifier();
    expect_file_round_trip(classifier, save_classifier_model_file, load_classifier_model_file, dir.path / "a.json",
                           dir.path / "b.json");
    const ClassifierModel loaded = load_classifier_model_file(dir.path / "a.json").value();
    const Dataset rows = random.rows(8, classifier.feature_count, 0);
    expect_same_predictions(classifier_predict(classifier, rows), classifier_predict(loaded, rows));
    // Predicted classes can agree while the margins behind them differ slightly, so the margins
    // are compared bit for bit as well.
    for (std::size_t row = 0; row < rows.rows(); ++row) {
      const auto a = classifier_row_margins(classifier, rows, row);
      const auto b = classifier_row_margins(loaded, rows, row);
      EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0);
    }

    const RankerModel ranker = random.ranker();
    expect_file_round_trip(ranker, save_ranker_model_file, load_ranker_model_file, dir.path / "r.json",
                           dir.path / "s.json");
    const RankerModel ranker_loaded = load_ranker_model_file(dir.path / "r.json").value();
    const Dataset ranked = random.rows(8, ranker.feature_count, 0);
    expect_same_predictions(ranker_predict_cpu(ranker_ensemble(ranker), ranked),
                            ranker_predict_cpu(ranker_ensemble(ranker_loaded), ranked));
  }
}

TEST(ArtifactRoundTrips, QuantileSetAndEncoderTexts) {
  RandomArtifacts random(10);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const QuantileRegressorSet set = random.quantile_set();
    // This writer returns a result that can carry an error, hence value(); write_json for the
    // encoder below gives the text directly.
    const std::string text = write_quantile_regressor_set_json(set).value();
    const auto read = read_quantile_regressor_set_json(text);
    ASSERT_TRUE(read.has_value()) << read.error().display();
    EXPECT_EQ(*read, set);
    EXPECT_EQ(write_quantile_regressor_set_json(*read).value(), text);
    for (std::size_t m = 0; m < set.models.size(); ++m) {
      // The rows are drawn per member, with the feature count of that member, because each model
      // of the set carries its own.
      const Dataset rows = random.rows(4, set.models[m].feature_count, 0);
      expect_same_predictions(regressor_predict_cpu(regressor_ensemble(set.models[m]), rows),
                              regressor_predict_cpu(regressor_ensemble(read->models[m]), rows));
    }

    const CategoricalEncoder encoder = random.encoder();
    const std::string encoder_text = write_json(encoder);
    const auto encoder_read = read_categorical_encoder_json(encoder_text);
    // The checks below dereference the result, so a failed read has to end the test here with the
    // reader's message.
    ASSERT_TRUE(encoder_read.has_value()) << encoder_read.error().display();
    EXPECT_EQ(*encoder_read, encoder);
    EXPECT_EQ(write_json(*encoder_read), encoder_text);
  }
}

}  // namespace
}  // namespace velquarion
