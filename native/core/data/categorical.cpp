// Fitting and applying the categorical encoder.
#include "core/data/categorical.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/interrupt.h"
#include "core/data/name_set.h"
#include "core/numeric/sample_weights.h"

namespace velquarion {
namespace {

// The encoded table under construction: output columns in order, with their names.
struct EncodedColumns {
  // The two vectors grow in step, so one index names both a column and its heading, and
  // columns.size() is the position the next column will take. apply_categorical_encoder relies on
  // that count to find stored names.
  std::vector<std::string> names;
  std::vector<std::vector<double>> columns;

  void add(std::string name, std::vector<double> column) {
    names.push_back(std::move(name));
    columns.push_back(std::move(column));
  }
};

// A decimal number in the ordinary text form: optional sign, digits with optional fraction and
// exponent, or the words for infinity and not-a-number in any letter case. No surrounding blanks.
// A magnitude beyond the float range reads as an infinity, as correct rounding gives.
std::optional<double> parse_decimal_cell(std::string_view text) {
  // The sign is taken off by hand because std::from_chars accepts a leading minus but not a
  // leading plus.
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  // A second sign must be refused here: from_chars would accept the minus left over from "+-3" and
  // read the cell as -3.
  if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
  if (body.find('(') != std::string_view::npos) return std::nullopt;  // from_chars' "nan(...)" form
  double value = 0.0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  // Parsing stops at the first character that doesn't fit, so the end has to be compared with the
  // end of the cell: "12abc" stops after "12" and is refused. Text with no number at all stops at
  // its start and is refused here too.
  if (end != body.data() + body.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves value unchanged when the result is out of range, so the text is read
    // again. strtod needs a terminating null, which a string_view doesn't promise, hence the copy.
    const std::string copy(body);
    value = std::strtod(copy.c_str(), nullptr);  // the rounded value: an infinity, a subnormal or zero
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  // The sign goes on last, so it also reaches the special cases: "-1e999" gives minus infinity and
  // "-0" gives negative zero.
  return negative ? -value : value;
}

// `otherwise` ends the refusal of a cell that is no number: what else the column could have been.
Result<std::vector<double>, CoreError> parse_numeric_column(const std::vector<std::string>& cells,
                                                            std::string_view name,
                                                            std::string_view otherwise = "or marked categorical") {
  std::vector<double> column;
  column.reserve(cells.size());
  // Non-finite cells are only noted during the loop and refused after it. A column holding "inf"
  // in its first row and "abc" in a later one is therefore reported as not numeric rather than as
  // not finite.
  bool all_finite = true;
  for (const std::string& cell : cells) {
    const auto value = parse_decimal_cell(cell);
    if (!value) return std::unexpected(core_invalid("feature '{}' must be numeric {}", name, otherwise));
    all_finite = all_finite && std::isfinite(*value);
    column.push_back(*value);
  }
  if (!all_finite) return std::unexpected(core_invalid("feature '{}' must contain finite numeric values", name));
  return column;
}

// Output column g holds 1.0 in the rows whose cell is a member of groups[g], 0.0 elsewhere.
std::vector<std::vector<double>> indicator_columns(const std::vector<std::string>& cells,
                                                   const std::vector<std::vector<std::string>>& groups) {
  // Maps each member to the groups that hold it, so a cell costs one lookup however many groups
  // there are. The keys are views into the strings of groups, which outlive the map.
  std::unordered_map<std::string_view, std::vector<std::size_t>> groups_of;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (const std::string& member : groups[g]) {
      auto& list = groups_of[member];
      // Groups are visited in ascending order, so a member repeated within one group can only meet
      // its own g at the back of the list; the test keeps g from being entered twice.
      if (list.empty() || list.back() != g) list.push_back(g);
    }
  }
  std::vector<std::vector<double>> columns(groups.size(), std::vector<double>(cells.size(), 0.0));
  for (std::size_t r = 0; r < cells.size(); ++r) {
    const auto it = groups_of.find(cells[r]);
    // A cell that belongs to no group leaves its row at 0.0 in every output column. This is how a
    // category not seen in the fit is encoded under the one-hot and partition strategies.
    if (it == groups_of.end()) continue;
    for (std::size_t g : it->second) columns[g][r] = 1.0;
  }
  return columns;
}

// One-hot encoding is treated as grouping with a single category per group, so indicator_columns
// can serve both strategies.
std::vector<std::vector<std::string>> one_hot_groups(const std::vector<std::string>& categories) {
  std::vector<std::vector<std::string>> groups;
  groups.reserve(categories.size());
  for (const std::string& category : categories) groups.push_back({category});
  return groups;
}

// The groups of a column of 3 or 4 categories: every non-empty proper subset (mask order) of at
// most half the categories, and of exactly half only when it holds category 0, so that no group
// is the complement of another.
std::vector<std::vector<std::string>> partition_groups(const std::vector<std::string>& categories) {
  const std::size_t count = categories.size();
  const unsigned half = static_cast<unsigned>(count / 2);
  std::vector<std::vector<std::string>> groups;
  // Bit k of mask stands for categories[k]; starting at 1 leaves out the empty set and the upper
  // bound leaves out the full one. Three categories a, b, c have half = 1 and give {a}, {b}, {c}.
  // Four categories a to d have half = 2 and give seven groups in this order: {a}, {b}, {a,b},
  // {c}, {a,c}, {d}, {a,d}.
  for (std::uint32_t mask = 1; mask + 1 < (1u << count); ++mask) {
    const unsigned bits = static_cast<unsigned>(__builtin_popcount(mask));
    if (bits > half) continue;
    // With four categories, mask 6 is {b,c}, the complement of mask 9, {a,d}. Only the one holding
    // category 0 is kept, as the other indicator column would be its mirror image.
    if (count % 2 == 0 && bits == half && (mask & 1u) == 0) continue;
    std::vector<std::string> group;
    for (std::size_t k = 0; k < count; ++k) {
      if (mask & (1u << k)) group.push_back(categories[k]);
    }
    groups.push_back(std::move(group));
  }
  return groups;
}

// The doubled braces in the format are literal ones: column "color" with members "blue" and "red"
// becomes "color in {blue|red}". Encoders store this text and check_categorical_encoder compares
// it exactly, so a changed format makes encoders stored earlier fail the check.
std::string group_column_name(std::string_view column, const std::vector<std::string>& members) {
  return fmt::format("{} in {{{}}}", column, fmt::join(members, "|"));
}

// The keys are views into categories, so the vector must stay alive and unchanged while the map is
// in use. A repeated name would keep its first position.
std::unordered_map<std::string_view, std::size_t> category_positions(const std::vector<std::string>& categories) {
  std::unordered_map<std::string_view, std::size_t> positions;
  for (std::size_t k = 0; k < categories.size(); ++k) positions.emplace(categories[k], k);
  return positions;
}

// Used by both the fit and the apply step, so the two yield the same columns in the same order.
// The encoder's name and strategy must be set beforehand, along with partitions for Partition or
// categories for one-hot; every strategy other than Partition is handled as one-hot here.
void add_indicator_columns(EncodedColumns& out, const std::vector<std::string>& cells,
                           const CategoricalColumnEncoder& encoder) {
  const bool partition = encoder.strategy == CategoricalStrategy::Partition;
  const auto groups = partition ? encoder.partitions : one_hot_groups(encoder.categories);
  auto columns = indicator_columns(cells, groups);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    out.add(partition ? group_column_name(encoder.name, groups[g])
                      : fmt::format("{}={}", encoder.name, groups[g].front()),
            std::move(columns[g]));
  }
}

// The smoothed weighted target mean per category and the leave-one-out training column.
void fit_target_mean(CategoricalColumnEncoder& encoder, const std::vector<std::string>& cells,
                     std::span<const double> targets, std::span<const double> weights, double prior, double smoothing,
                     EncodedColumns& out) {
  // The first pass gathers weight and weighted target sums per category and remembers each row's
  // category, so the second pass needs no further lookups.
  const auto positions = category_positions(encoder.categories);
  std::vector<std::size_t> category_of(cells.size());
  std::vector<double> weight_sums(encoder.categories.size(), 0.0);
  std::vector<double> target_sums(encoder.categories.size(), 0.0);
  for (std::size_t r = 0; r < cells.size(); ++r) {
    // The categories must have been collected from these same cells: at() throws for a cell that
    // isn't among them.
    const std::size_t k = positions.at(cells[r]);
    category_of[r] = k;
    weight_sums[k] += weights[r];
    target_sums[k] += weights[r] * targets[r];
  }
  // Pulls a category's mean towards the prior as if smoothing were extra weight at the prior. With
  // prior 10, smoothing 2, target sum 40 and weight sum 3 the result is (20 + 40) / 5 = 12. A
  // denominator of zero, as for a category of one row with smoothing 0 once that row is left out,
  // gives the prior itself.
  const auto smoothed = [&](double target_sum, double weight_sum) {
    const double denominator = weight_sum + smoothing;
    return denominator > 0.0 ? (smoothing * prior + target_sum) / denominator : prior;
  };
  for (std::size_t k = 0; k < encoder.categories.size(); ++k) {
    // The mapping uses the full sums, with no row left out, and is what apply_categorical_encoder
    // looks up later.
    encoder.mapping.emplace(encoder.categories[k], smoothed(target_sums[k], weight_sums[k]));
  }
  std::vector<double> column(cells.size());
  for (std::size_t r = 0; r < cells.size(); ++r) {
    const std::size_t k = category_of[r];
    const double w = weights[r];
    // Each training row is encoded without its own target, so the column doesn't hand the model
    // the value to be predicted. With prior 4, smoothing 1, unit weights and a category with
    // targets 2 and 6, the mapping holds (4 + 8) / 3 = 4, while the rows get (4 + 6) / 2 = 5 and
    // (4 + 2) / 2 = 3. Applying the encoder to the training cells thus gives other values than the
    // fit's dataset.
    column[r] = smoothed(target_sums[k] - w * targets[r], weight_sums[k] - w);
  }
  out.add(fmt::format("{}_target_mean", encoder.name), std::move(column));
}

// The encoded columns as a Dataset whose schema names them, all Numeric.
Result<Dataset, CoreError> encoded_dataset(const EncodedColumns& encoded, std::vector<std::string> names) {
  // This test has to precede the call to front() below, which needs at least one column.
  if (encoded.columns.empty()) {
    return std::unexpected(core_invalid("encoded categorical matrix must contain at least one column"));
  }
  const std::size_t rows = encoded.columns.front().size();
  for (const auto& column : encoded.columns) {
    if (column.size() != rows) return std::unexpected(core_invalid("encoded categorical columns must be rectangular"));
  }
  const std::size_t cols = encoded.columns.size();
  std::vector<double> values(rows * cols);
  for (std::size_t c = 0; c < cols; ++c) {
    VQ_TRY_VOID(check_interrupt());
    // The columns are interleaved into row-major order: with 3 columns, row 2 of column 1 lands at
    // 2 * 3 + 1 = 7.
    for (std::size_t r = 0; r < rows; ++r) values[r * cols + c] = encoded.columns[c][r];
  }
  auto dataset = VQ_TRY(matrix_from_values(rows, cols, std::move(values)));
  return dataset_with_schema(std::move(dataset), numeric_feature_schema(std::move(names)));
}

Result<FeatureSchema, CoreError> categorical_feature_schema(const std::optional<FeatureSchema>& schema,
                                                            std::size_t column_count) {
  // Without a schema the default for this many columns is used. A given schema is validated before
  // its length is compared, so a fault inside it is reported ahead of a length mismatch.
  if (!schema) return default_feature_schema(column_count);
  VQ_TRY_VOID(validate_feature_schema(*schema));
  const std::size_t length = std::max(schema->names.size(), schema->kinds.size());
  if (length != column_count) {
    return std::unexpected(core_invalid("feature schema length {} does not match categorical feature count {}",
                                        length, column_count));
  }
  return *schema;
}

}  // namespace

// Takes the rows by value and moves the strings out of them, so a caller that passes its rows with
// std::move avoids copying the cells.
Result<CellColumns, CoreError> categorical_rows_to_columns(CellRows rows) {
  if (rows.empty()) return std::unexpected(core_invalid("categorical rows must not be empty"));
  const std::size_t width = rows.front().size();
  if (width == 0) return std::unexpected(core_invalid("categorical rows must contain at least one feature"));
  // All widths are compared with the first row's before any cell is moved, which keeps rows[r][c]
  // within bounds in the loop below.
  for (const auto& row : rows) {
    if (row.size() != width) return std::unexpected(core_invalid("categorical rows must be rectangular"));
  }
  CellColumns columns(width);
  for (auto& column : columns) column.reserve(rows.size());
  // A row is as long as it is wide: looked for by time.
  PacedLook look;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    VQ_TRY_VOID(look());
    for (std::size_t c = 0; c < width; ++c) columns[c].push_back(std::move(rows[r][c]));
  }
  return columns;
}

// Returns the row count shared by all columns. Both the fit and the apply step call it before they
// index cells by row.
Result<std::size_t, CoreError> check_categorical_columns(const CellColumns& columns) {
  if (columns.empty()) return std::unexpected(core_invalid("categorical columns must not be empty"));
  const std::size_t rows = columns.front().size();
  if (rows == 0) return std::unexpected(core_invalid("categorical columns must contain at least one row"));
  for (const auto& column : columns) {
    if (column.size() != rows) return std::unexpected(core_invalid("categorical columns must be rectangular"));
  }
  return rows;
}

// Checks the inputs, then walks the columns once, adding output columns to encoded as it goes.
// Only categorical and ordinal inputs get an entry in encoder.columns; numeric, spatial and
// periodic ones pass through as parsed numbers. The apply step later recognises those by the
// absence of their index.
Result<CategoricalFit, CoreError> fit_categorical_encoder(const CellColumns& columns, std::span<const double> targets,
                                                          const std::optional<FeatureSchema>& schema, double smoothing,
                                                          std::optional<std::span<const double>> sample_weights,
                                                          std::size_t low_cardinality_threshold) {
  const std::size_t rows = VQ_TRY(check_categorical_columns(columns));
  if (low_cardinality_threshold == 0) {
    return std::unexpected(core_invalid("low_cardinality_threshold must be positive"));
  }
  if (!std::isfinite(smoothing) || smoothing < 0.0) {
    return std::unexpected(core_invalid("categorical smoothing must be finite and non-negative"));
  }
  if (targets.size() != rows) return std::unexpected(core_invalid("target length must match categorical rows"));
  for (double y : targets) {
    if (!std::isfinite(y)) return std::unexpected(core_invalid("categorical targets must be finite"));
  }
  const std::vector<double> weights = VQ_TRY(validate_sample_weights(sample_weights, rows));
  const FeatureSchema column_schema = VQ_TRY(categorical_feature_schema(schema, columns.size()));

  double weight_total = 0.0;
  double weighted_targets = 0.0;
  for (std::size_t r = 0; r < rows; ++r) {
    weight_total += weights[r];
    weighted_targets += weights[r] * targets[r];
  }
  // The weighted mean of all targets: targets 1 and 3 with weights 1 and 3 give 10 / 4 = 2.5. A
  // total weight of zero gives 0.0 instead of a division by zero.
  const double prior = weight_total > 0.0 ? weighted_targets / weight_total : 0.0;

  CategoricalEncoder encoder;
  encoder.original_feature_count = columns.size();
  EncodedColumns encoded;
  // A column is one unit: its categories sorted, its rows encoded.
  for (std::size_t i = 0; i < columns.size(); ++i) {
    VQ_TRY_VOID(check_interrupt());
    const std::string& name = column_schema.names[i];
    const FeatureKind kind = column_schema.kinds[i];
    const std::vector<std::string>& cells = columns[i];
    // The continue statements below move on to the next input column and so skip the encoder
    // entry, while break leaves only the switch and goes on to choose a strategy.
    switch (kind.tag) {
      case FeatureKind::Tag::SparseSet:
        return std::unexpected(core_invalid("categorical encoder cannot encode sparse-set feature '{}'", name));
      case FeatureKind::Tag::Numeric:
      case FeatureKind::Tag::Spatial:
      case FeatureKind::Tag::Periodic:
        encoded.add(name, VQ_TRY(parse_numeric_column(cells, name)));
        continue;
      case FeatureKind::Tag::Categorical:
      case FeatureKind::Tag::Ordinal:
        break;
    }
    CategoricalColumnEncoder column;
    column.index = i;
    column.name = name;
    column.kind = kind;
    // The order of this list fixes everything that follows: ordinal codes, the bits of the
    // partition masks and the order of the indicator columns.
    column.categories = collect_sorted_name_set(cells);
    const std::size_t distinct = column.categories.size();
    // An ordinal kind is settled first, whatever its number of categories; otherwise the count
    // decides. With a threshold of 10, 2 categories give one-hot, 3 or 4 partition, 5 to 10
    // one-hot and 11 target mean. With a threshold of 2, 3 categories already give target mean.
    if (kind.tag == FeatureKind::Tag::Ordinal) {
      column.strategy = CategoricalStrategy::Ordinal;
      // Codes start at 0, so -1 keeps a category not seen in the fit apart from every known one.
      column.unknown_value = -1.0;
      std::vector<double> codes(rows);
      const auto positions = category_positions(column.categories);
      // The code is the position in the sorted names, not a rank by meaning: "high", "low" and
      // "mid" become 0, 1 and 2.
      for (std::size_t k = 0; k < distinct; ++k) column.mapping.emplace(column.categories[k], static_cast<double>(k));
      for (std::size_t r = 0; r < rows; ++r) codes[r] = static_cast<double>(positions.at(cells[r]));
      encoded.add(name, std::move(codes));
    } else if ((distinct == 3 || distinct == 4) && distinct <= low_cardinality_threshold) {
      column.strategy = CategoricalStrategy::Partition;
      column.partitions = partition_groups(column.categories);
      add_indicator_columns(encoded, cells, column);
    } else if (distinct > low_cardinality_threshold) {
      column.strategy = CategoricalStrategy::TargetMean;
      // A category not seen in the fit is later encoded as the overall target mean.
      column.unknown_value = prior;
      column.smoothing = smoothing;
      fit_target_mean(column, cells, targets, weights, prior, smoothing, encoded);
      // Finite targets and smoothing can still overflow the sums; say so here rather than as a
      // dataset fault the caller never built.
      const auto& means = encoded.columns.back();
      // means is the column fit_target_mean has just appended, so this must run before another
      // column is added. The prior and the mapping are tested as well because they are stored in
      // the encoder and would surface only when it is applied.
      const bool finite = std::isfinite(prior) &&
                          std::all_of(means.begin(), means.end(), [](double v) { return std::isfinite(v); }) &&
                          std::all_of(column.mapping.begin(), column.mapping.end(),
                                      [](const auto& entry) { return std::isfinite(entry.second); });
      if (!finite) {
        return std::unexpected(core_invalid(
            "target-mean encoding of feature '{}' is not finite: the weighted targets or smoothing overflow", name));
      }
    } else {
      // Reached with 1 or 2 categories, or with 5 or more up to the threshold.
      column.strategy = CategoricalStrategy::OneHot;
      add_indicator_columns(encoded, cells, column);
    }
    encoder.columns.push_back(std::move(column));
  }
  // The names cover passed-through columns too. The encoder keeps them so that applying it labels
  // its output exactly as the fit did.
  encoder.encoded_feature_names = encoded.names;
  auto dataset = VQ_TRY(encoded_dataset(encoded, encoded.names));
  return CategoricalFit{std::move(encoder), std::move(dataset)};
}

namespace {

// The output names a fit gives one encoded column, in order.
std::vector<std::string> encoded_names_of(const CategoricalColumnEncoder& column) {
  // These names must match, in text and order, what the fit passes to EncodedColumns::add for each
  // strategy. check_categorical_encoder compares them with the stored names and also uses their
  // number to work out output positions, so a change to one side needs the same change to the
  // other.
  switch (column.strategy) {
    case CategoricalStrategy::OneHot: {
      std::vector<std::string> names;
      for (const std::string& category : column.categories) names.push_back(fmt::format("{}={}", column.name, category));
      return names;
    }
    case CategoricalStrategy::Partition: {
      std::vector<std::string> names;
      for (const auto& group : column.partitions) names.push_back(group_column_name(column.name, group));
      return names;
    }
    case CategoricalStrategy::Ordinal: return {column.name};
    case CategoricalStrategy::TargetMean: return {fmt::format("{}_target_mean", column.name)};
  }
  return {};
}

// What a fit makes of one column's categories: its strategy's kind, groups, codes and unknown value.
Result<void, CoreError> check_encoded_column(const CategoricalColumnEncoder& column, std::size_t c) {
  const auto refuse = [&](std::string_view what) {
    return std::unexpected(core_invalid("categorical encoder columns[{}] ('{}') {}", c, column.name, what));
  };
  if (column.categories.empty()) return refuse("must hold its categories");
  // Comparing neighbours with a strict less-than proves order and distinctness in one pass, since
  // equal names would sit side by side.
  for (std::size_t k = 1; k < column.categories.size(); ++k) {
    if (!(column.categories[k - 1] < column.categories[k])) return refuse("categories must be distinct and ascending");
  }
  const bool ordinal = column.strategy == CategoricalStrategy::Ordinal;
  // The first comparison catches a mismatch in either direction; the second refuses kinds that the
  // fit never gives an entry, such as Numeric.
  if ((column.kind.tag == FeatureKind::Tag::Ordinal) != ordinal ||
      (column.kind.tag != FeatureKind::Tag::Ordinal && column.kind.tag != FeatureKind::Tag::Categorical)) {
    return refuse("kind must be Ordinal for the Ordinal strategy and Categorical for the others");
  }
  const bool partition = column.strategy == CategoricalStrategy::Partition;
  // The first test fails both a Partition column without groups and another strategy with them.
  // The groups themselves are rebuilt from the categories and must be equal, order included.
  if (partition != !column.partitions.empty() ||
      (partition && column.partitions != partition_groups(column.categories))) {
    return refuse("partitions must be the groups of its 3 or 4 categories, and only under the Partition strategy");
  }
  // The comparison above doesn't settle the count, because partition_groups also yields groups for
  // other sizes: five categories would give 15.
  if (partition && column.categories.size() != 3 && column.categories.size() != 4) {
    return refuse("categories must number 3 or 4 under the Partition strategy");
  }
  const bool mapped = ordinal || column.strategy == CategoricalStrategy::TargetMean;
  // Equal sizes plus a hit for every distinct category leave no room for stray keys. Strategies
  // without a mapping must have an empty one, and ordinal codes must equal the category's
  // position.
  bool keys_match = column.mapping.size() == (mapped ? column.categories.size() : 0);
  for (std::size_t k = 0; keys_match && mapped && k < column.categories.size(); ++k) {
    const auto it = column.mapping.find(column.categories[k]);
    keys_match = it != column.mapping.end() && (!ordinal || it->second == static_cast<double>(k));
  }
  if (!keys_match) {
    return refuse("mapping must give each category (its position under the Ordinal strategy) and only under the "
                  "Ordinal and TargetMean strategies");
  }
  // One-hot and partition entries must hold 0.0 and ordinal ones -1.0, while a target mean may
  // hold any finite value. Not-a-number is refused in all cases, as it compares unequal to
  // everything.
  const double unknown = ordinal ? -1.0 : 0.0;
  if (column.strategy == CategoricalStrategy::TargetMean ? !std::isfinite(column.unknown_value)
                                                          : column.unknown_value != unknown) {
    return refuse(fmt::format("unknown_value must be {} under its strategy",
                              column.strategy == CategoricalStrategy::TargetMean ? std::string("finite")
                                                                                 : fmt::format("{}", unknown)));
  }
  return {};
}

}  // namespace

// Rebuilds the output layout from the column entries and holds the stored names against it. With 4
// inputs, a one-hot entry of 2 categories at index 1 and an ordinal entry at index 3, the starts
// are 1 and 4 and the total is 5: input 0, two indicators, input 2, one code.
Result<void, CoreError> check_categorical_encoder(const CategoricalEncoder& encoder) {
  std::vector<std::size_t> starts;  // each encoded column's first output position
  std::size_t position = 0;
  std::uint64_t next_input = 0;
  for (std::size_t c = 0; c < encoder.columns.size(); ++c) {
    const CategoricalColumnEncoder& column = encoder.columns[c];
    // Requiring index to be at least next_input refuses repeated and out-of-order entries, and
    // keeps the unsigned subtractions below from wrapping round.
    if (column.index < next_input || column.index >= encoder.original_feature_count) {
      return std::unexpected(core_invalid(
          "categorical encoder columns[{}].index {} must be ascending and below original_feature_count {}", c,
          column.index, encoder.original_feature_count));
    }
    VQ_TRY_VOID(check_encoded_column(column, c));
    position += column.index - next_input;  // the passed-through inputs before it
    starts.push_back(position);
    position += encoded_names_of(column).size();
    next_input = column.index + 1;
  }
  // Inputs after the last entry pass through as well, one output each.
  position += encoder.original_feature_count - next_input;
  // The total has to match before the names are compared, as it guarantees that starts[c] + k is a
  // valid position in the loop below.
  if (encoder.encoded_feature_names.size() != position) {
    return std::unexpected(core_invalid(
        "categorical encoder encoded_feature_names holds {} names, while original_feature_count {} and columns give {}",
        encoder.encoded_feature_names.size(), encoder.original_feature_count, position));
  }
  for (std::size_t c = 0; c < encoder.columns.size(); ++c) {
    const std::vector<std::string> names = encoded_names_of(encoder.columns[c]);
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (encoder.encoded_feature_names[starts[c] + k] != names[k]) {
        return std::unexpected(core_invalid(
            "categorical encoder columns[{}] ('{}') gives the name '{}' at position {} of encoded_feature_names, not "
            "'{}'",
            c, encoder.columns[c].name, names[k], starts[c] + k, encoder.encoded_feature_names[starts[c] + k]));
      }
    }
  }
  // The passed-through names are the schema's: non-empty and distinct, as a schema's are.
  std::vector<std::string_view> sorted(encoder.encoded_feature_names.begin(), encoder.encoded_feature_names.end());
  // Sorting brings duplicates together and any empty name to the front, so one neighbour scan and
  // one look at the first element are enough. Views are sorted, leaving the encoder's own order
  // alone.
  std::ranges::sort(sorted);
  if (std::ranges::adjacent_find(sorted) != sorted.end() || (!sorted.empty() && sorted.front().empty())) {
    return std::unexpected(core_invalid("categorical encoder encoded_feature_names must be distinct and not empty"));
  }
  return {};
}

Result<Dataset, CoreError> apply_categorical_encoder(const CategoricalEncoder& encoder, const CellColumns& columns) {
  // The encoder is checked before the cells, so the code below can rely on unique indices and on
  // stored names that fit the output.
  VQ_TRY_VOID(check_categorical_encoder(encoder));
  const std::size_t rows = VQ_TRY(check_categorical_columns(columns));
  if (columns.size() != encoder.original_feature_count) {
    return std::unexpected(core_invalid("categorical encoder expected {} features but received {}",
                                        encoder.original_feature_count, columns.size()));
  }
  // Holds pointers into encoder.columns, which stays unchanged for the whole call.
  std::unordered_map<std::uint64_t, const CategoricalColumnEncoder*> by_index;
  for (const auto& column : encoder.columns) by_index.emplace(column.index, &column);

  EncodedColumns encoded;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    VQ_TRY_VOID(check_interrupt());
    const std::vector<std::string>& cells = columns[i];
    const auto found = by_index.find(i);
    if (found == by_index.end()) {
      // The stored name is found by output position, not by input index: if input 0 became three
      // indicator columns, input 1 is named at position 3.
      const std::size_t position = encoded.columns.size();
      const std::string name = position < encoder.encoded_feature_names.size()
                                   ? encoder.encoded_feature_names[position]
                                   : fmt::format("feature_{}", i);
      const std::string otherwise = fmt::format("(input {} is not among the encoder's columns)", i);
      encoded.add(name, VQ_TRY(parse_numeric_column(cells, name, otherwise)));
      continue;
    }
    const CategoricalColumnEncoder& column = *found->second;
    switch (column.strategy) {
      case CategoricalStrategy::OneHot:
      case CategoricalStrategy::Partition:
        add_indicator_columns(encoded, cells, column);
        break;
      case CategoricalStrategy::Ordinal:
      case CategoricalStrategy::TargetMean: {
        const double unknown = column.strategy == CategoricalStrategy::Ordinal ? -1.0 : column.unknown_value;
        std::vector<double> values(rows);
        for (std::size_t r = 0; r < rows; ++r) {
          const auto it = column.mapping.find(cells[r]);
          // A category missing from the mapping isn't an error; it takes the unknown value, -1 for
          // ordinal and the fit's prior for target mean.
          values[r] = it == column.mapping.end() ? unknown : it->second;
        }
        // Output names come from the stored list below; this one only fills the slot.
        encoded.add(column.name, std::move(values));
        break;
      }
    }
  }
  // The stored names are used rather than encoded.names, because a target-mean column was added
  // above under its bare input name.
  return encoded_dataset(encoded, encoder.encoded_feature_names);
}

// Transposes the rows and then fits by column, so faults in the shape of the rows are reported
// before those in targets, weights or schema.
Result<CategoricalFit, CoreError> fit_transform_categorical_rows(CellRows rows, std::span<const double> targets,
                                                                 const std::optional<FeatureSchema>& schema,
                                                                 double smoothing,
                                                                 std::optional<std::span<const double>> sample_weights,
                                                                 std::size_t low_cardinality_threshold) {
  const CellColumns columns = VQ_TRY(categorical_rows_to_columns(std::move(rows)));
  return fit_categorical_encoder(columns, targets, schema, smoothing, sample_weights, low_cardinality_threshold);
}

// The rows are transposed before the encoder is looked at, so ragged or empty rows are reported
// ahead of a fault in the encoder.
Result<Dataset, CoreError> transform_categorical_rows(const CategoricalEncoder& encoder, CellRows rows) {
  const CellColumns columns = VQ_TRY(categorical_rows_to_columns(std::move(rows)));
  return apply_categorical_encoder(encoder, columns);
}

}  // namespace velquarion
