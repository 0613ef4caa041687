// Helpers of the booster artifact tests: one input read through the three JSON sources, and a
// scratch directory for model files.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "json/json.h"
#include "json/json_sources.h"

namespace velquarion::artifacts_test {

using json_test::from_stream;
using json_test::from_text;
using json_test::from_tree;
using json_test::Outcome;
using json_test::ScratchDir;

// The same message from in-memory text and from a file stream, and the value tree's bare message.
template <class T>
void expect_messages(std::string_view input, std::string_view text_message, std::string_view tree_message) {
  SCOPED_TRACE(input);
  EXPECT_EQ(from_text<T>(input).message, text_message);
  EXPECT_EQ(from_stream<T>(input).message, text_message);
  EXPECT_EQ(from_tree<T>(input), tree_message);
}

template <class T>
void expect_messages(std::string_view input, std::string_view message) {
  expect_messages<T>(input, message, message);
}

}  // namespace velquarion::artifacts_test
