// The Python class `Node2VecEncoder`: the native node2vec encoder, whose configuration and
// backend selection every fit reuses to train a fresh encoder, installed only on success.
#pragma once

#include <string_view>

#include "neural/node2vec/node2vec.h"
#include "python/class_object.h"

namespace velquarion::python {

struct Node2VecEncoderClass : ClassTag<Node2VecEncoderClass, Node2VecEncoder> {
  static constexpr std::string_view name = "Node2VecEncoder";
  static const ClassDefinition& definition();
};

}  // namespace velquarion::python
