// The field forms of the documents written field by field: the indented ones (the neural panel
// state and configuration, the GraphSAGE-family and node2vec artifacts) and the compact reports
// (choice-set report, operator forecast and benchmark reports). Each document is a declared record
// (json/record.h) written with write_json(record, JsonStyle::Pretty) or JsonStyle::Compact and
// read with read_json<T>; every field takes its form from the codec of its member type, so a
// record table names only keys and members. The shapes and the member types that carry them:
//
//   text                     std::string                 escaped: \" \\ \b \t \n \f \r, \u00xx
//   unsigned integer         std::uint64_t, std::size_t  digits; std::uint32_t for versions
//   signed 32-bit integer    std::int32_t                digits after a minus sign when negative
//   64-bit float             double                      shortest round-trip digits, plain for
//                                                        powers of ten -5..15 ("1.0", "1e+16",
//                                                        "1e-6"); null when not finite
//   32-bit float             float                       its own shortest digits, plain for
//                                                        -6..12 ("0.1", "1e+13", "1e-7"); null
//   boolean                  bool
//   date-time                Timestamp                   core/forecasting/time_json.h
//   list, rows               std::vector<T>, std::vector<std::vector<T>>
//   tuple                    std::array, std::pair       an array of the elements in order
//   ordered map              std::map<std::string, V>    entries in ascending byte order of keys
//   optional value           std::optional<T>            null when absent; a field declared
//                                                        .omit_when_absent() leaves its key out
//   enumeration              JsonEnum                    "Name", or {"Name": {fields}}
//   record kinds by a tag    JsonEnum with a `tag`       {"kind": "name", fields of the kind}
//   nested record            JsonRecord                  an object of its fields
//
// Reading follows the same tables: lists grow element by element, a float field takes only a
// number (so a float written null does not read back), an optional field takes null as absent, an
// enumeration takes its word or the one-key object {"word": null}. Every failure is a JsonError
// whose display ends " at line {} column {}".
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "json/json.h"

namespace velquarion {

// [source node type, relation, target node type] of a typed relation.
using JsonEdgeTypeTriple = std::array<std::uint64_t, 3>;
// [period, Fourier order] of a custom seasonality.
using JsonPeriodOrder = std::pair<double, std::uint64_t>;

}  // namespace velquarion
