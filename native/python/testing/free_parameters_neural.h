// The free-parameter lists of the flow-head, graph-embedding and market saved forms, by form
// name, each the list written beside its form's reader. A standalone record nests an encoder or
// table and, for a regressor, a booster model: its list is theirs under `encoder.`, `table.` and
// `model.`, with the graph it keeps.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/artifacts/model_checks.h"
#include "market/state_json.h"
#include "neural/artifact/embedding_table.h"
#include "neural/graphsage/artifact.h"
#include "neural/node2vec/artifact.h"
#include "neural/standalone/record_free_parameters.h"
#include "prob/flow_head.h"

namespace velquarion::python::testing {

inline void add_prefixed(std::vector<std::string>& list, std::string_view prefix,
                         std::span<const std::string_view> paths) {
  for (const std::string_view path : paths) {
    // `len(P)` keeps its form around the prefixed path.
    if (path.starts_with("len(")) {
      list.push_back(std::string("len(") + std::string(prefix) + std::string(path.substr(4)));
    } else {
      list.push_back(std::string(prefix) + std::string(path));
    }
  }
}

inline void add_neural_form_free_parameters(std::map<std::string, std::vector<std::string>>& lists) {
  const std::pair<std::string_view, std::span<const std::string_view>> plain[] = {
      {"conditional_flow_head", prob::kConditionalFlowFreeParameters},
      {"graphsage_encoder", kGraphSageEncoderFreeParameters},
      {"node2vec_encoder", kNode2VecEncoderFreeParameters},
      {"node2vec_encoder_unfitted", kNode2VecUnfittedFreeParameters},
      {"embedding_table", kEmbeddingTableFreeParameters},
      {"market_state", kMarketStateFreeParameters},
  };
  for (const auto& [form, paths] : plain) add_prefixed(lists[std::string(form)], "", paths);

  const std::pair<std::string_view, std::span<const std::string_view>> nested[] = {
      {"standalone_graphsage", kGraphSageEncoderFreeParameters},
      {"standalone_node2vec", kNode2VecEncoderFreeParameters},
      {"standalone_embedding", kEmbeddingTableFreeParameters},
  };
  for (const auto& [form, encoder] : nested) {
    const std::string regressor = std::string(form) + "_regressor";
    const std::string link = std::string(form) + "_link_predictor";
    const std::string_view at = form == "standalone_embedding" ? "table." : "encoder.";
    for (const std::string& name : {regressor, link}) {
      add_prefixed(lists[name], at, encoder);
      add_prefixed(lists[name], "", kStandaloneKeptGraphFreeParameters);
    }
    add_prefixed(lists[regressor], "model.", kBoosterModelFreeParameters);
  }
}

}  // namespace velquarion::python::testing
