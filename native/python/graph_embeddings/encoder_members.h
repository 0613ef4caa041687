// What the encoder classes share of their members, declared once over a table of a model's
// operations (`Ops`: the encoder type, loss_curve, to_json, save, load): the artifact methods in
// their table order and the fit's install of a freshly trained encoder.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "python/errors_to_pyerr.h"
#include "python/fit_aside.h"
#include "python/function.h"
#include "python/gil.h"
#include "python/graph_embeddings/graph_arguments.h"
#include "python/member_group.h"

namespace velquarion::python {

// loss_curve, save_artifact_json, to_artifact_json, load_artifact_json.
template <class C, class Ops>
constexpr auto encoder_artifact_methods() {
  using E = typename Ops::Encoder;
  return member_group(
      method<"loss_curve">([](const E& self) { return Ops::loss_curve(self); }),
      method<"save_artifact_json", "(path)">([](const E& self, TextPath path) -> std::expected<void, PyErr> {
        return to_py_result(without_gil([&] { return Ops::save(self, path.path); }));
      }),
      method<"to_artifact_json">([](const E& self) -> std::expected<std::string, PyErr> {
        return to_py_result(without_gil([&] { return Ops::to_json(self); }));
      }),
      class_method<"load_artifact_json", "(path)">([](TextPath path) -> std::expected<ClassObject<C>, PyErr> {
        E loaded = VQ_TRY(to_py_result(without_gil([&] { return Ops::load(path.path); })));
        return ClassObject<C>{std::move(loaded)};
      }));
}

// Trains `fresh` with the lock released and installs it in `self` only on success.
template <class E, class Train>
std::expected<std::vector<std::vector<float>>, PyErr> train_and_install(E& self, E fresh, Train train) {
  return fit_aside(self, train, std::move(fresh));
}

// Makes a fresh encoder by `make()` and trains it, both with the lock released (wide layers take
// seconds to draw), and installs it in `self` only on success.
template <class E, class Make, class Train>
std::expected<std::vector<std::vector<float>>, PyErr> train_and_install(E& self, Make make, Train train) {
  return fit_aside(
      self,
      [&](E& encoder) -> decltype(train(encoder)) {
        encoder = VQ_TRY(make());
        return train(encoder);
      },
      E{});
}

}  // namespace velquarion::python
