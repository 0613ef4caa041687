// Embedding tables: the checksum's byte stream, the loader's checks in order, fallbacks, the JSON
// forms of the fallback and id type, the files, and training.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "common/pool.h"
#include "common/sha256.h"
#include "neural/trainer/embedding_table_train.h"

namespace velquarion {
namespace {

template <class T>
std::string message(const Result<T, NeuralError>& result) {
  return result ? std::string("ok") : result.error().display();
}

// The ids are out of order on purpose, so a test can tell the given order from the sorted one. The
// column means are (0.5 + 0.25 - 0) / 3 = 0.25 and (-1 + 2 + 1) / 3 = 2/3, which the fallback test
// relies on.
std::vector<EmbeddingRow> sample_rows() { return {{9, {0.5f, -1.0f}}, {2, {0.25f, 2.0f}}, {5, {-0.0f, 1.0f}}}; }

// Builds a new artifact on each call, so a test can damage its copy and still call this again for
// the intact one.
EmbeddingTableArtifact sample(ArtifactFallbackKind fallback = GlobalMeanVector{}) {
  return *embedding_table_to_artifact(2, sample_rows(), fallback);
}

// Reads in binary mode, so that comparisons see the bytes as stored. A file that cannot be opened
// gives an empty string, not an error.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Rebuilds the hashed bytes by hand, apart from the library's own writer. No separators or string
// lengths are written, so the order and width of the parts are the whole format, and changing
// either changes the checksum of tables already saved.
TEST(EmbeddingTable, ChecksumIsTheDigestOfTheDocumentedBytes) {
  std::vector<std::uint8_t> bytes;
  // Writes the lowest byte first: put(3, 8) appends 3 and then seven zero bytes, whatever the byte
  // order of the machine.
  auto put = [&](std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  const std::string type = "velquarion.neural.embedding_table";
  bytes.assign(type.begin(), type.end());
  put(1, 4);
  put(0, 1);
  put(2, 8);
  put(3, 8);
  put(2, 1);
  put(7, 1);
  // The rows enter the digest by ascending id, 2, 5, 9, although the artifact lists them as 9, 2,
  // 5.
  for (const EmbeddingRow& row : {sample_rows()[1], sample_rows()[2], sample_rows()[0]}) {
    put(row.id, 8);
    for (float v : row.values) {
      std::uint32_t bits = 0;
      // Copies the bit pattern and not the number, so -0.0f is hashed with its sign bit and
      // differs from 0.0f.
      std::memcpy(&bits, &v, 4);
      put(bits, 4);
    }
  }
  Sha256 digest;
  digest.update(bytes);
  const EmbeddingTableArtifact artifact = sample(ParentCell{7});
  EXPECT_EQ(artifact.metadata.checksum, sha256_hex(digest.finish()));
  EXPECT_EQ(artifact.rows, sample_rows()) << "the rows keep their given order";
  // Every hashed part changes the digest: a value's last bit, the kind, the resolution.
  auto flipped = sample_rows();
  flipped[0].values[0] = std::nextafter(0.5f, 1.0f);
  EXPECT_NE(embedding_table_to_artifact(2, flipped, ParentCell{7})->metadata.checksum, artifact.metadata.checksum);
  EXPECT_NE(sample(ParentCell{8}).metadata.checksum, artifact.metadata.checksum);
  // Neither of these kinds has a resolution, so the kind alone must make the difference.
  EXPECT_NE(sample(ZeroVector{}).metadata.checksum, sample(GlobalMeanVector{}).metadata.checksum);
}

// Rows given as 5, 2, 9 come out sorted by id, and the checksum still matches because it is taken
// over the sorted order.
TEST(EmbeddingTable, LoadsSortedAndServesFallbacks) {
  auto reversed = sample();
  std::reverse(reversed.rows.begin(), reversed.rows.end());
  const EmbeddingTable table = *embedding_table_from_artifact(reversed);
  ASSERT_EQ(table.rows.size(), 3u);
  EXPECT_EQ(table.rows[0].id, 2u);
  EXPECT_EQ(table.rows[2].id, 9u);
  EXPECT_EQ(embedding_table_artifact(table)->metadata.checksum, sample().metadata.checksum) << "order is not hashed";
  // The means of the two columns of the sample rows, worked out in the same 32-bit type, so that
  // they can be compared exactly.
  const std::vector<float> mean{0.25f, 2.0f / 3.0f};
  const auto served = [](const EmbeddingTable& t, std::uint64_t id) {
    const auto values = embedding_row_with_fallback(t, id);
    return std::vector<float>(values.begin(), values.end());
  };
  EXPECT_EQ(served(table, 5), (std::vector<float>{-0.0f, 1.0f}));
  EXPECT_EQ(served(table, 77), mean);
  EXPECT_EQ(served(*embedding_table_from_artifact(sample(ParentCell{3})), 77), mean) << "no parent resolver";
  EXPECT_EQ(served(*embedding_table_from_artifact(sample(ZeroVector{})), 77), (std::vector<float>{0.0f, 0.0f}));
  // A table without rows has no mean to compute. Its parent-cell fallback must still serve a
  // vector of the full dimension, here three zeros.
  const auto empty = *embedding_table_from_artifact(*embedding_table_to_artifact(3, {}, ParentCell{1}));
  EXPECT_EQ(served(empty, 1), std::vector<float>(3, 0.0f));
}

// Each entry damages an intact artifact, often in two ways, and expects the message of the check
// that runs first. In the wrong-width case a later row also duplicates id 9, and the width is
// reported; "row 2" there is the id, not the position.
TEST(EmbeddingTable, LoaderChecksInOrder) {
  struct Case {
    void (*change)(EmbeddingTableArtifact&);
    std::string message;
  };
  // The dimension 2^62 is paired with no rows, so neither the row count nor a row width can fail
  // instead. At four bytes a float, one such row would take 2^64 bytes, one more than a 64-bit
  // size can express.
  const Case cases[] = {
      {[](EmbeddingTableArtifact& a) { a.metadata.artifact_type += " ", a.metadata.artifact_version = 2; },
       "invalid argument: unsupported artifact type velquarion.neural.embedding_table "},
      {[](EmbeddingTableArtifact& a) { a.metadata.artifact_version = 2, a.metadata.dim = 0; },
       "invalid argument: unsupported artifact version 2"},
      {[](EmbeddingTableArtifact& a) { a.metadata.dim = 0, a.metadata.row_count = 1; },
       "invalid argument: embedding dimension must be greater than zero"},
      {[](EmbeddingTableArtifact& a) { a.metadata.dim = std::uint64_t{1} << 62, a.rows.clear(), a.metadata.row_count = 0; },
       "invalid argument: embedding dimension is too large"},
      {[](EmbeddingTableArtifact& a) { a.rows.pop_back(); }, "row count mismatch: expected 3, got 2"},
      {[](EmbeddingTableArtifact& a) { a.rows[1].values.push_back(0), a.rows[2].id = 9; },
       "invalid argument: row 2 has 3 values but embedding dimension is 2"},
      {[](EmbeddingTableArtifact& a) { a.rows[2].id = 9; }, "duplicate embedding id: 9"},
      {[](EmbeddingTableArtifact& a) { a.metadata.checksum[0] = a.metadata.checksum[0] == 'a' ? 'b' : 'a'; },
       "checksum mismatch: expected "},
      {[](EmbeddingTableArtifact& a) {
         // The upper-case digest stands for the same bytes but is refused, because the stored text
         // must match exactly, in lower case.
         for (char& c : a.metadata.checksum) c = static_cast<char>(std::toupper(c));
       },
       "checksum mismatch: expected "},
  };
  for (const Case& c : cases) {
    EmbeddingTableArtifact artifact = sample();
    c.change(artifact);
    const std::string text = message(embedding_table_from_artifact(artifact));
    // Only the opening is compared here, since a checksum message goes on with two digests that
    // the table does not spell out.
    EXPECT_EQ(text.substr(0, c.message.size()), c.message);
    // "Expected" is the checksum stored in the artifact and "got" the one computed from its
    // content. The content is unchanged in these cases, so the latter equals that of a new sample.
    if (c.message.starts_with("checksum")) {
      EXPECT_EQ(text, "checksum mismatch: expected " + artifact.metadata.checksum + ", got " +
                          sample().metadata.checksum);
    }
  }
}

// Covers the JSON reader alone. The type "t" and checksum "c" pass here because they are compared
// with real values later, in embedding_table_from_artifact.
TEST(EmbeddingTable, FallbackAndIdTypeForms) {
  auto read = [](std::string_view fallback, std::string_view id_type = "\"u64\"") {
    // Doubled braces are literal ones for fmt. An empty fallback leaves out the key itself, not
    // just its value, which is how the default, the global mean, is reached.
    const std::string text = fmt::format(
        R"({{"metadata": {{"artifact_type": "t", "artifact_version": 1, "dim": 1, "id_type": {}, "row_count": 0,
             "checksum": "c"{}{}}}, "rows": []}})",
        id_type, fallback.empty() ? "" : ", \"fallback\": ", fallback);
    auto artifact = read_embedding_table_artifact(text);
    if (!artifact) return artifact.error().display();
    // The names are picked by variant index, so their order must follow that of the alternatives
    // in ArtifactFallbackKind. A parent cell also gets its resolution, giving "parent7" for 7.
    return std::string(std::array{"zero", "mean", "parent"}[artifact->metadata.fallback.index()]) +
           (artifact->metadata.fallback.index() == 2
                ? std::to_string(std::get<ParentCell>(artifact->metadata.fallback).parent_resolution)
                : "");
  };
  struct Case {
    std::string fallback;
    std::string read;
  };
  // A fallback may be an object with its keys in either order or an array of strategy and params.
  // Unknown keys are ignored, repeated known ones are errors, and the resolution must fit in 8
  // bits: 255 loads, 256 does not.
  const Case cases[] = {
      {"", "mean"},
      {R"({"strategy": "zero_vector"})", "zero"},
      {R"({"params": null, "strategy": "zero_vector", "x": [1]})", "zero"},
      {R"(["zero_vector", null])", "zero"},
      {R"(["zero_vector"])", "json error: invalid length 1, expected adjacently tagged enum ArtifactFallbackKind"},
      {R"({"params": {"parent_resolution": 7}, "strategy": "parent_cell"})", "parent7"},
      {R"(["parent_cell", {"parent_resolution": 0, "other": 1}])", "parent0"},
      {R"({"strategy": "parent_cell", "params": {"parent_resolution": 255}})", "parent255"},
      {R"({"strategy": "parent_cell"})", "json error: missing field `params`"},
      {R"({"params": null})", "json error: missing field `strategy`"},
      {R"({"strategy": "zero_vector", "strategy": "zero_vector"})", "json error: duplicate field `strategy`"},
      {R"({"params": {}, "strategy": "parent_cell"})", "json error: missing field `parent_resolution`"},
      {R"({"params": {"parent_resolution": 1, "parent_resolution": 2}, "strategy": "parent_cell"})",
       "json error: duplicate field `parent_resolution`"},
      {R"({"strategy": "parent_cell", "params": {"parent_resolution": 256}})",
       "json error: invalid value: integer `256`, expected u8"},
      {R"({"strategy": "parent_cell", "params": [7]})",
       "json error: invalid type: sequence, expected struct variant ArtifactFallbackKind::ParentCell"},
      {R"({"strategy": "zero_vector", "params": {"parent_resolution": 9}})", "json error: invalid type: map, expected unit variant"},
      {R"({"strategy": "median"})",
       "json error: unknown variant `median`, expected one of `zero_vector`, `global_mean_vector`, `parent_cell`"},
      {"5", "json error: invalid type: integer `5`, expected adjacently tagged enum ArtifactFallbackKind"},
  };
  for (const Case& c : cases) {
    const std::string got = read(c.fallback);
    // Compares as many characters as the case gives, so text that follows the message in an error
    // is not pinned.
    EXPECT_EQ(got.substr(0, c.read.size()), c.read) << c.fallback;
  }
  EXPECT_EQ(read("", R"({"u64": null})"), "mean");
  EXPECT_TRUE(read("", "\"U64\"").starts_with("json error: unknown variant `U64`, expected `u64`"));
  // Metadata may also be an array in field order. This one stops after six elements, and the
  // absent seventh, the fallback, takes the same default as a missing key.
  const auto six = read_embedding_table_artifact(R"({"metadata": ["t", 1, 1, "u64", 0, "c"], "rows": []})");
  ASSERT_TRUE(six.has_value()) << six.error().display();
  EXPECT_EQ(six->metadata.fallback, ArtifactFallbackKind(GlobalMeanVector{}));
  // An integer field refuses 16.0 although its value is whole.
  EXPECT_EQ(message(read_embedding_table_artifact(R"({"metadata": ["t", 1, 16.0, "u64", 0, "c"], "rows": []})"))
                .substr(0, 34),
            "json error: invalid type: floating");
}

TEST(EmbeddingTable, FilesWriteTheDocumentedTextAtomically) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // directory.
  const auto dir = std::filesystem::temp_directory_path() / ("vq_table_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "table.json";
  // Passing through a loaded table sorts the rows by id, so rows[1] below is id 5, the row that
  // holds -0.0.
  const EmbeddingTableArtifact artifact = *embedding_table_artifact(*embedding_table_from_artifact(sample(ParentCell{0})));
  ASSERT_EQ(message(save_embedding_table_file(path.string(), artifact)), "ok");
  const std::string text = read_file(path);
  EXPECT_TRUE(text.starts_with(
      "{\n  \"metadata\": {\n    \"artifact_type\": \"velquarion.neural.embedding_table\",\n    \"artifact_version\": 1,\n"));
  EXPECT_NE(text.find("\"fallback\": {\n      \"strategy\": \"parent_cell\",\n      \"params\": {\n        "
                      "\"parent_resolution\": 0\n      }\n    }\n  },"),
            std::string::npos);
  // The sign of zero must survive in the text: it is part of the checksum, so a plain 0.0 would
  // make the file fail to load.
  EXPECT_NE(text.find("\"values\": [\n        -0.0,\n        1.0\n      ]"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 2), "\n}");
  const EmbeddingTable loaded = *load_embedding_table_file(path.string());
  EXPECT_EQ(loaded.metadata, artifact.metadata);
  ASSERT_EQ(message(save_embedding_table_file((dir / "again.json").string(), *embedding_table_artifact(loaded))), "ok");
  EXPECT_EQ(read_file(dir / "again.json"), text) << "write, read, write gives the same bytes";
  // Leaves table.json as the sole entry, which the count after the refused save depends on.
  std::filesystem::remove(dir / "again.json");
  // A save that would write null is refused and leaves the old file as it was, with no temporary.
  auto broken = artifact;
  broken.rows[1].values[0] = std::numeric_limits<float>::infinity();
  EXPECT_EQ(message(save_embedding_table_file(path.string(), broken)),
            "json error: cannot save the EmbeddingTableArtifact: rows[1].values[0] is not finite, and the null written in "
            "its place would not load again");
  EXPECT_EQ(read_file(path), text);
  // A temporary file left behind would make this 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
  // Saving does not create missing parent directories.
  EXPECT_EQ(message(save_embedding_table_file((dir / "missing" / "t.json").string(), artifact)).substr(0, 10),
            "io error: ");
  EXPECT_EQ(message(load_embedding_table_file((dir / "absent.json").string())).substr(0, 10), "io error: ");
  // The stream is a temporary, closed at the end of this statement, so the text is on disk before
  // the load reads it. A second JSON value after the document must be refused and not ignored.
  std::ofstream(path) << text << " {}";
  EXPECT_EQ(message(load_embedding_table_file(path.string())).substr(0, 31), "json error: trailing characters");
  std::filesystem::remove_all(dir);
}

TEST(EmbeddingTable, TrainingChecksInOrder) {
  // The NaN sits in third place, so cases that take two targets do not meet it. The case with two
  // ids and three targets does, and must report the lengths first.
  const std::vector<std::uint64_t> ids{4, 4, 1};
  const std::vector<float> targets{1.0f, 2.0f, std::numeric_limits<float>::quiet_NaN()};
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::uint64_t dim;
    std::size_t id_count, target_count;
    double lambda;
    std::string backend;
    std::string message;
  };
  // Going down the table, a case mends the fault reported before it. The last one has valid inputs
  // but a dimension of 2^40, whose square, 2^80, is beyond 64 bits, so it must be refused before
  // memory is requested.
  const Case cases[] = {
      {0, 0, 0, -1.0, "gpu", "unknown compute backend \"gpu\""},
      {0, 0, 0, -1.0, "cpu", "embedding dimension must be positive"},
      {2, 2, 2, 0.0, "cpu", "prior_strength must be positive and finite"},
      {2, 2, 2, inf, "cpu", "prior_strength must be positive and finite"},
      {2, 2, 3, 1.0, "cpu", "ids and target must have the same length"},
      {2, 3, 3, 1.0, "cpu", "target values must be finite"},
      {std::uint64_t{1} << 40, 2, 2, 1.0, "cpu", "dim 1099511627776 is too large: its embedding system cannot be held"},
  };
  for (const Case& c : cases) {
    const auto trained = embedding_table_train(c.dim, std::span(ids).first(c.id_count),
                                               std::span(targets).first(c.target_count), c.lambda, ZeroVector{},
                                               std::nullopt, c.backend);
    // 18 is the length of "invalid argument: ", so the whole expected message is compared and
    // further text is allowed.
    EXPECT_EQ(message(trained).substr(0, 18 + c.message.size()), "invalid argument: " + c.message) << c.message;
  }
  // Training on no examples is valid and gives no rows and a zero mean of the asked dimension.
  const auto empty = *embedding_table_train(3, {}, {}, 1.0, ZeroVector{}, 5, "cpu");
  EXPECT_TRUE(empty.rows.empty());
  EXPECT_EQ(empty.global_mean, std::vector<float>(3, 0.0f));
}

TEST(EmbeddingTable, TrainingIsSeededAndThreadIndependent) {
  std::vector<std::uint64_t> ids;
  std::vector<float> targets;
  for (std::uint64_t i = 0; i < 3000; ++i) {
    // 401 is prime and does not divide 7919, so the ids run through all 401 values, and each
    // occurs 7 or 8 times in 3000 examples.
    ids.push_back((i * 7919) % 401);
    targets.push_back(static_cast<float>((i * 31) % 17) - 4.0f);
  }
  // Every run gets its own pool but the same data and seed 99, so two runs can differ just by
  // thread count, backend or prior strength.
  auto train = [&](std::size_t threads, std::string_view backend, double lambda = 1.0) {
    ThreadPool pool(threads);
    return pool.install([&] {
      return *embedding_table_train(8, ids, targets, lambda, GlobalMeanVector{}, 99, backend);
    });
  };
  const EmbeddingTable one = train(1, "cpu");
  EXPECT_EQ(one.rows, train(8, "cpu").rows);
  EXPECT_EQ(one.rows.size(), 401u);
  for (const EmbeddingRow& row : one.rows) {
    // Trained values must stay within [-1, 1] although the targets run from -4 to 12.
    for (float v : row.values) EXPECT_TRUE(v >= -1.0f && v <= 1.0f);
  }
  // Under a very strong prior every row stays at its seeded prior, drawn from (id XOR seed).
  const EmbeddingTable pinned = train(2, "cpu", 1e12);
  for (const EmbeddingRow& row : {pinned.rows[0], pinned.rows[200]}) {
    // Seeding by id makes a row's prior independent of the other rows and of the order they are
    // trained in. The values must be drawn in dimension order, as here; a draw of 0.75 becomes
    // (0.75 - 0.5) * 0.2 = 0.05.
    TableGenerator generator(row.id ^ 99);
    for (float v : row.values) EXPECT_NEAR(v, (static_cast<float>(generator.uniform()) - 0.5f) * 0.2f, 1e-6f);
  }
  // rows × dim² = 25664: the dense layer forms the normal equations in 32 bits.
  const EmbeddingTable device = train(2, "metal");
  // Takes every 40th row, 11 of the 401. The tolerance is needed because sums formed in 32 bits
  // round differently from those of the "cpu" run.
  for (std::size_t r = 0; r < one.rows.size(); r += 40) {
    for (std::size_t k = 0; k < 8; ++k) EXPECT_NEAR(device.rows[r].values[k], one.rows[r].values[k], 1e-3f);
  }
}

}  // namespace
}  // namespace velquarion
