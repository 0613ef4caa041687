// The compact JSON forms of the geo core records: the exact bytes written (float and string forms,
// key orders, nulls), round trips, the reader's messages with their positions, and the hash.
#include <gtest/gtest.h>

#include "geo_core/geo_json.h"

namespace velquarion {
namespace {

std::string failure(const GeoCoreError& error) { return error.display(); }

TEST(GeoJson, FloatsHaveNoPlusInTheirExponent) {
  // The cases sit on both sides of each change of form: 9999999999999998.0 is the double just
  // below 1e16 and is written in full, and 0.00001 stays plain while 1.5e-7 takes an exponent.
  // Whole numbers keep their .0, and negative zero keeps its sign.
  const struct {
    double value;
    std::string_view text;
  } cases[] = {{1e16, "1e16"}, {2.5e20, "2.5e20"}, {1.5e-7, "1.5e-7"}, {3.0, "3.0"},   {-0.0, "-0.0"},
               {0.0, "0.0"},   {0.00001, "0.00001"}, {0.25, "0.25"}, {9999999999999998.0, "9999999999999998.0"}};
  for (const auto& c : cases) {
    const CoordinateMatrix m{{c.value}, {1.0}, std::nullopt, std::nullopt};
    // Doubled braces are how the format string writes a literal brace; only the inner {} takes the
    // number text.
    EXPECT_EQ(coordinate_matrix_to_json(m), fmt::format("{{\"x\":[{}],\"y\":[1.0],\"crs\":null,\"id_col\":null}}", c.text));
  }
}

TEST(GeoJson, WritesEveryKeyInTableOrder) {
  // A bare date means midnight UTC, and 01:00 at +01:00 is that same instant. The equal instants
  // are both kept and stay in input order, although the second is later than the third.
  const auto index = *time_index_new({"2024-01-05", "2024-01-05T00:00:00.500Z", "2024-01-05T01:00:00+01:00"},
                                     std::nullopt, std::nullopt);
  EXPECT_EQ(time_index_to_json(index),
            R"({"timestamps":["2024-01-05T00:00:00Z","2024-01-05T00:00:00.500Z","2024-01-05T00:00:00Z"],)"
            R"("frequency":null,"timezone":"UTC"})");
  EXPECT_EQ(panel_index_to_json(*panel_index_new({"a"}, std::nullopt)), R"({"entity_ids":["a"],"time":null})");
  const auto weights = *spatial_weights_from_edges(2, {{0, 1, 5.0}}, false);
  // The matrix is stored by compressed rows: indptr [0,1,1] says that row 0 owns entry 0 and row 1
  // owns none. The single entry is column 1 with weight 5.
  EXPECT_EQ(spatial_weights_to_json(weights),
            R"({"n_nodes":2,"indptr":[0,1,1],"indices":[1],"data":[5.0],"node_ids":null,"row_normalized":false})");
  // The manifest is filled in directly, so its indices may pass the row count of 3. The writer
  // keeps them as they stand, neither sorted nor checked, while the dependency keys come out in
  // byte order, with B before a.
  SplitManifest m{"s", "k", 3, {{"f", {5, 2, 9}, {1}}}, "sha256:", "note", "v1", {{"b", "1"}, {"a", "2"}, {"B", "3"}},
                  std::nullopt};
  EXPECT_EQ(split_manifest_to_json(m),
            R"({"split_id":"s","split_kind":"k","row_count":3,"folds":[{"fold_id":"f","train_indices":[5,2,9],)"
            R"("test_indices":[1]}],"dataset_fingerprint":"sha256:","coordinate_crs_note":"note","model_version":"v1",)"
            R"("dependency_versions":{"B":"3","a":"2","b":"1"},"random_seed":null})");
  // An empty map is still written as {}, and the seed changes from null to a bare number; neither
  // key is dropped.
  m.dependency_versions.clear();
  m.random_seed = 7;
  EXPECT_TRUE(split_manifest_to_json(m).ends_with(R"("dependency_versions":{},"random_seed":7})"));
}

TEST(GeoJson, StringsAreEscapedOnlyWhereNeeded) {
  const CoordinateMatrix m{{1.0}, {1.0}, std::string("q\"b\\t\tc\x01/\x7f\xc3\xa9"), std::nullopt};
  EXPECT_EQ(coordinate_matrix_to_json(m), "{\"x\":[1.0],\"y\":[1.0],\"crs\":\"q\\\"b\\\\t\\tc\\u0001/\x7f\xc3\xa9\",\"id_col\":null}");
}

TEST(GeoJson, EveryRecordRoundTripsToTheSameBytes) {
  // The times are hard ones to carry: a leap second with a fraction, a year before zero and a
  // single nanosecond. A reader or writer that dropped any of these would change the bytes.
  const auto time = *time_index_new({"2016-12-31T23:59:60.25Z", "-0001-01-01", "2024-01-01T00:00:00.000000001Z"},
                                    "H", "UTC");
  const auto panel = *panel_index_new({"a", "b", "a"}, time);
  auto weights = *spatial_weights_from_edges(3, {{0, 1, 1e16}, {2, 0, 2.5e-7}}, true);
  // The edge builder takes no node ids, so they are set afterwards to cover the non-null form of
  // that key.
  weights.node_ids = std::vector<std::string>{"x", "y", "z"};
  const auto coords = *coordinate_matrix_new({5.0, -1e300}, {0.1, 3.0}, "EPSG:4326", "id");
  const SplitManifest manifest{"s", "k", 4, {{"f", {0, 2}, {1}}, {"g", {1}, {3}}}, "sha256:x", "n", "v", {{"a", "1"}}, 9};
  const std::string texts[] = {time_index_to_json(time), panel_index_to_json(panel), spatial_weights_to_json(weights),
                               coordinate_matrix_to_json(coords), split_manifest_to_json(manifest)};
  EXPECT_EQ(time_index_to_json(*time_index_from_json(texts[0])), texts[0]);
  EXPECT_EQ(panel_index_to_json(*panel_index_from_json(texts[1])), texts[1]);
  EXPECT_EQ(spatial_weights_to_json(*spatial_weights_from_json(texts[2])), texts[2]);
  EXPECT_EQ(coordinate_matrix_to_json(*coordinate_matrix_from_json(texts[3])), texts[3]);
  // The manifest is also compared as a value. Comparing text alone would miss a change that the
  // writer does not show.
  EXPECT_EQ(*split_manifest_from_json(texts[4]), manifest);
  EXPECT_EQ(split_manifest_to_json(*split_manifest_from_json(texts[4])), texts[4]);
  // Whitespace is read but never written; an integer number reads as a float.
  EXPECT_EQ(coordinate_matrix_to_json(*coordinate_matrix_from_json(" {\n\"x\" : [ 5 ] ,\t\"y\":[2]}\r\n")),
            R"({"x":[5.0],"y":[2.0],"crs":null,"id_col":null})");
}

TEST(GeoJson, ReaderMessagesNameTheRecordAndThePlace) {
  // This fold is shared by the array and object forms of the manifest below, since a record can be
  // read from either.
  const std::string fold = R"({"fold_id":"f","train_indices":[0],"test_indices":[1]})";
  // The array stops after its eighth element and has no closing bracket, so each case can add the
  // seed, or leave it out, and close the text itself.
  const std::string manifest_prefix = R"(["s","k",2,[)" + fold + R"(],"sha256:","n","v",{})";
  // The column counts from 1 and points at the brace that ends the object, character 39 in the
  // first case. Stored timestamps are read more strictly than time_index_new reads them: a bare
  // date or a time without a zone is refused. In the array form even an optional field needs its
  // place, so two elements are too few.
  const struct {
    std::string text;
    std::string_view message;
  } time_cases[] = {
      {R"({"timestamps":["2024-01-05T00:00:00Z"]})", "serialization failed: missing field `timezone` at line 1 column 39"},
      {R"({"timestamps":["2024-01-05"],"timezone":"UTC"})", "serialization failed: premature end of input"},
      {R"({"timestamps":["2024-01-05T00:00:00"],"timezone":"UTC"})", "serialization failed: premature end of input"},
      {R"({"timestamps":["2024-01-05T00:00:00Zx"],"timezone":"UTC"})", "serialization failed: trailing input"},
      {R"({"timestamps":[5],"timezone":"UTC"})",
       "serialization failed: invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
      {R"(["a",null])", "serialization failed: invalid type: string \"a\", expected a sequence"},
      {R"([["2024-01-05T00:00:00Z"],null])", "serialization failed: invalid length 2, expected struct TimeIndex with 3 elements"},
      {R"([["2024-01-05T00:00:00Z"],null,"UTC",1])", "serialization failed: trailing characters"},
      {R"({"timestamps":[],"frequency":null,"frequency":null,"timezone":"UTC"})",
       "serialization failed: duplicate field `frequency`"},
      {"5", "serialization failed: invalid type: integer `5`, expected struct TimeIndex"},
      {R"({"timestamps":[],"timezone":"UTC"})", "timestamps must not be empty"},
      {R"({"timestamps":["2024-01-05t01:00:00+0100","2024-01-05 00:00:00utc"],"timezone":"UTC","x":{"y":[1]}} )", ""},
  };
  for (const auto& c : time_cases) {
    const auto read = time_index_from_json(c.text);
    const std::string got = read ? std::string() : failure(read.error());
    EXPECT_TRUE(got.starts_with(c.message)) << c.text << "\n" << got;
    if (!read && read.error().kind() == GeoCoreError::Kind::Json) {
      EXPECT_NE(got.find(" at line 1 column "), std::string::npos) << got;
    }
  }
  // Reading comes before checking, so a wrong type is reported first. The case with a blank id and
  // the fingerprint "bad" reports the ids and folds, which shows that this check precedes the one
  // on the fingerprint. The seed is unsigned, so -1 is an invalid value and not a wrong type.
  const struct {
    std::string text;
    std::string_view message;
  } manifest_cases[] = {
      {manifest_prefix + "]", "serialization failed: invalid length 8, expected struct SplitManifest with 9 elements"},
      {manifest_prefix + ",null]", ""},
      {R"(["s","k",2,[["f",[0]]],"sha256:","n","v",{},null])",
       "serialization failed: invalid length 2, expected struct SplitFold with 3 elements"},
      {R"(["s","k",2.5,[],"sha256:","n","v",{},null])", "serialization failed: invalid type: floating point `2.5`"},
      {R"(["s","k",2,[],"sha256:","n","v",{},null])", "split manifests require ids and at least one fold"},
      {R"([" ","k",2,[],"bad","n","v",{},null])", "split manifests require ids and at least one fold"},
      {manifest_prefix + ",-1]", "serialization failed: invalid value: integer `-1`"},
  };
  for (const auto& c : manifest_cases) {
    const auto read = split_manifest_from_json(c.text);
    const std::string got = read ? std::string() : failure(read.error());
    EXPECT_TRUE(got.starts_with(c.message)) << c.text << "\n" << got;
  }
  // An absent seed key reads as no seed.
  const auto no_seed = split_manifest_from_json(
      R"({"split_id":"s","split_kind":"k","row_count":2,"folds":[)" + fold +
      R"(],"dataset_fingerprint":"sha256:","coordinate_crs_note":"n","model_version":"v","dependency_versions":{"a":"1","a":"2"}})");
  ASSERT_TRUE(no_seed) << no_seed.error().display();
  EXPECT_FALSE(no_seed->random_seed);
  // A repeated key inside the dependency map is not an error and the last value wins, unlike a
  // repeated field of the record itself.
  EXPECT_EQ(no_seed->dependency_versions.at("a"), "2");
}

TEST(GeoJson, ZonedTimestampsReadAsUtcInstants) {
  // All three spellings name midnight on 5 January, the last with half a second more: 23:30 on the
  // 4th at -00:30 is 00:00 on the 5th. A lower-case t, a space, an offset without a colon and the
  // suffix UTC are accepted. The Paris timezone is kept as given and does not shift the written
  // times.
  const auto read = time_index_from_json(
      R"({"timestamps":["2024-01-05T01:00:00+01:00","2024-01-04t23:30:00-0030","2024-01-05 00:00:00.5UTC"],)"
      R"("frequency":"H","timezone":"Europe/Paris"})");
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(time_index_to_json(*read),
            R"({"timestamps":["2024-01-05T00:00:00Z","2024-01-05T00:00:00Z","2024-01-05T00:00:00.500Z"],)"
            R"("frequency":"H","timezone":"Europe/Paris"})");
}

TEST(GeoJson, FourPassHash) {
  // The expected digest is written out in full, so a change to the constants, the passes or their
  // order fails here. Hashes kept from earlier runs would stop matching after such a change.
  EXPECT_EQ(four_pass_fnv1a_hex("abc"), "sha256:e71fa2190541574beee2c319096641ecf5d904190cdc498900431519134165f2");
  SplitManifest m{"s", "k", 2, {{"f", {0}, {1}}}, "sha256:", "n", "v", {}, std::nullopt};
  const std::string unseeded = split_manifest_hash(m);
  m.random_seed = 1;
  const std::string seeded = split_manifest_hash(m);
  EXPECT_NE(unseeded, seeded);
  // The length is 7 for the prefix "sha256:" plus 64 hex digits, 16 for each of the four passes.
  EXPECT_EQ(seeded.size(), 7u + 64u);
  // The hash is taken over the JSON text, so a change in key order or number form changes the hash
  // of every manifest it touches, even when the values are equal.
  EXPECT_EQ(seeded, four_pass_fnv1a_hex(split_manifest_to_json(m)));
}

}  // namespace
}  // namespace velquarion
