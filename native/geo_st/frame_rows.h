// The graph temporal frame's [time, node] and [time, node, feature] values, each array in one
// buffer read through row views: a frame of thousands of steps and nodes costs one allocation per
// array, and a copy into it can fill the buffer in parallel chunks with no pass that zeroes it first.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/uninitialized_allocator.h"

namespace velquarion {

// Iterates an indexable owner, yielding owner[i] by value (a view).
template <class Owner>
class IndexedViews {
 public:
  IndexedViews() = default;
  IndexedViews(const Owner* owner, std::size_t index) : owner_(owner), index_(index) {}
  auto operator*() const { return (*owner_)[index_]; }
  IndexedViews& operator++() {
    ++index_;
    return *this;
  }
  IndexedViews operator++(int) {
    IndexedViews before = *this;
    ++index_;
    return before;
  }
  bool operator==(const IndexedViews& other) const { return index_ == other.index_; }

 private:
  const Owner* owner_ = nullptr;
  std::size_t index_ = 0;
};

// Rows of one width: row t is values()[t · width, (t + 1) · width).
template <class T>
class FlatRows {
 public:
  FlatRows() = default;
  FlatRows(std::size_t rows, std::size_t width, T fill) : values_(rows * width, fill), rows_(rows), width_(width) {}

  // Rows whose values are left for the caller to write, each exactly once.
  static FlatRows unfilled(std::size_t rows, std::size_t width) {
    FlatRows out;
    out.values_.resize(rows * width);
    out.rows_ = rows;
    out.width_ = width;
    return out;
  }

  // Appends a row; the first row sets the width every later row must have.
  void push_back(std::span<const T> row) {
    if (rows_ == 0) width_ = row.size();
    VQ_ASSERT(row.size() == width_, "a row of {} values appended to rows of {}", row.size(), width_);
    values_.insert(values_.end(), row.begin(), row.end());
    ++rows_;
  }

  std::size_t size() const { return rows_; }
  bool empty() const { return rows_ == 0; }
  std::size_t width() const { return width_; }

  std::span<T> operator[](std::size_t t) { return std::span<T>(values_).subspan(t * width_, width_); }
  std::span<const T> operator[](std::size_t t) const {
    return std::span<const T>(values_).subspan(t * width_, width_);
  }
  std::span<T> values() { return values_; }
  std::span<const T> values() const { return values_; }

  IndexedViews<FlatRows> begin() const { return {this, 0}; }
  IndexedViews<FlatRows> end() const { return {this, rows_}; }

  // The first `rows` rows.
  FlatRows head(std::size_t rows) const {
    VQ_ASSERT(rows <= rows_, "the first {} of {} rows", rows, rows_);
    FlatRows out;
    out.values_.assign(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(rows * width_));
    out.rows_ = rows;
    out.width_ = width_;
    return out;
  }

  // Rows [begin, end) as vectors of their own.
  std::vector<std::vector<T>> nested(std::size_t begin, std::size_t end) const {
    std::vector<std::vector<T>> out;
    out.reserve(end - begin);
    for (std::size_t t = begin; t < end; ++t) out.emplace_back((*this)[t].begin(), (*this)[t].end());
    return out;
  }
  std::vector<std::vector<T>> nested() const { return nested(0, rows_); }

  friend bool operator==(const FlatRows& a, const FlatRows& b) {
    return a.rows_ == b.rows_ && a.width_ == b.width_ && std::ranges::equal(a.values_, b.values_);
  }

 private:
  std::vector<T, UninitializedAllocator<T>> values_;  // a resize leaves values unwritten
  std::size_t rows_ = 0;
  std::size_t width_ = 0;
};

// [time][node][feature] values: step t holds `nodes` entries of `features` values each.
class FlatCovariates {
 public:
  template <class V>
  class Step {
   public:
    Step(V* data, std::size_t nodes, std::size_t features) : data_(data), nodes_(nodes), features_(features) {}
    std::size_t size() const { return nodes_; }
    std::span<V> operator[](std::size_t n) const { return std::span<V>(data_ + n * features_, features_); }
    IndexedViews<Step> begin() const { return {this, 0}; }
    IndexedViews<Step> end() const { return {this, nodes_}; }

   private:
    V* data_;
    std::size_t nodes_;
    std::size_t features_;
  };

  FlatCovariates() = default;
  FlatCovariates(std::size_t steps, std::size_t nodes, std::size_t features, double fill)
      : steps_(steps, nodes * features, fill), nodes_(nodes), features_(features) {}
  static FlatCovariates unfilled(std::size_t steps, std::size_t nodes, std::size_t features) {
    FlatCovariates out;
    out.steps_ = FlatRows<double>::unfilled(steps, nodes * features);
    out.nodes_ = nodes;
    out.features_ = features;
    return out;
  }

  std::size_t size() const { return steps_.size(); }
  std::size_t nodes() const { return nodes_; }
  std::size_t features() const { return features_; }

  Step<const double> operator[](std::size_t t) const { return {steps_[t].data(), nodes_, features_}; }
  Step<double> operator[](std::size_t t) { return {steps_[t].data(), nodes_, features_}; }
  std::span<double> values() { return steps_.values(); }
  std::span<const double> values() const { return steps_.values(); }

  IndexedViews<FlatCovariates> begin() const { return {this, 0}; }
  IndexedViews<FlatCovariates> end() const { return {this, size()}; }

  FlatCovariates head(std::size_t steps) const {
    FlatCovariates out;
    out.steps_ = steps_.head(steps);
    out.nodes_ = nodes_;
    out.features_ = features_;
    return out;
  }

  friend bool operator==(const FlatCovariates&, const FlatCovariates&) = default;

 private:
  FlatRows<double> steps_;
  std::size_t nodes_ = 0;
  std::size_t features_ = 0;
};

}  // namespace velquarion
