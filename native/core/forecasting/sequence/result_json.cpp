// The blend result, the one sequence result whose rows are written in byte order of their keys
// rather than in the record's declared order.
#include "core/forecasting/sequence/result_json.h"

namespace velquarion {

std::string sequence_blend_result_json(const std::vector<SequenceCandidatePrediction>& predictions,
                                       const SequenceBlendWeights& weights) {
  std::string out;
  JsonWriter w(out, JsonStyle::Compact);
  w.begin_object();
  w.key("predictions");
  w.begin_array();
  for (const SequenceCandidatePrediction& p : predictions) {
    w.begin_object();
    w.key("row_id");
    w.string_value(p.row_id);
    w.key("series_id");
    w.string_value(p.series_id);
    w.key("value");
    w.f64_value(p.value);
    w.end_object();
  }
  w.end_array();
  w.key("weights");
  write_json_to(w, weights);
  w.end_object();
  return out;
}

}  // namespace velquarion
