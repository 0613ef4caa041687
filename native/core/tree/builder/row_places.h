// Where each training row ends in the tree being grown, for a boosting loop that updates its
// predictions from the rows' leaves instead of routing every row through the new tree: one byte a
// row (two for trees deeper than 8 levels) naming a place, where a place is a leaf, or a node of
// the last split level whose children are both leaves, its split's bin threshold choosing between
// them. Written by the tree builder (make_leaf, and the histogram split that finishes both children),
// read by the loop after the tree. Against a value per row (eight bytes), the last level's writes
// read no codes: the loop reads them afterwards in row order, where its pass reads each row anyway,
// so that the fit needs no column of codes beside the row-major matrix.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/error.h"
#include "common/pool.h"
#include "core/tree/builder/binning.h"
#include "core/tree/builder/kernels.h"
#include "core/tree/builder/row_list.h"

namespace velquarion {

class RowPlaces {
 public:
  // Trees of this depth or less: a tree has no more places than leaves, 2^depth, and a row's place
  // is at most two bytes.
  static constexpr std::size_t kMaxDepth = 16;
  static bool holds_depth(std::size_t max_depth) { return max_depth <= kMaxDepth; }

  RowPlaces(std::size_t rows, std::size_t max_depth) : places_(std::size_t{1} << max_depth) {
    VQ_ASSERT(holds_depth(max_depth), "row places for trees of depth {}", max_depth);
    if (places_.size() <= 256) {
      narrow_.resize(rows);
    } else {
      wide_.resize(rows);
    }
  }
  RowPlaces(const RowPlaces&) = delete;
  RowPlaces& operator=(const RowPlaces&) = delete;

  std::size_t rows() const { return narrow_.empty() ? wide_.size() : narrow_.size(); }

  // Before each tree: its places are numbered from 0 again, and every row is given one while it grows.
  void start_tree() { used_.store(0, std::memory_order_relaxed); }

  // A leaf of `value` over `rows`: its one code (at most any threshold) picks `value` for every row.
  void leaf(RowSpan rows, double value) {
    static constexpr std::uint8_t kOneCode = 0;
    assign(rows, Place{{value, value}, FeatureCodes(&kOneCode, 1, 0), 0});
  }

  // A node over `rows` whose children are leaves: its rows with a code of at most `threshold` in
  // `codes` take `left`, the others `right`.
  void split(RowSpan rows, FeatureCodes codes, std::uint16_t threshold, double left, double right) {
    assign(rows, Place{{right, left}, codes, threshold});
  }

  // The value of row `row`'s leaf in the tree last grown, exactly as the leaf holds it.
  double value(std::size_t row) const {
    const Place& place = places_[narrow_.empty() ? wide_[row] : narrow_[row]];
    // The side picks an index, not a branch, as where the builder wrote values.
    return place.values[static_cast<std::size_t>(place.codes[row] <= place.threshold)];
  }

 private:
  struct Place {
    double values[2];  // [0]: a code above the threshold; [1]: at or below
    FeatureCodes codes;
    std::uint16_t threshold = 0;
  };

  // Places are numbered as they are made (sibling subtrees grow on several threads): the number a
  // place gets depends on the order in which they come, its value never.
  void assign(RowSpan rows, const Place& place) {
    const std::size_t index = used_.fetch_add(1, std::memory_order_relaxed);
    VQ_ASSERT(index < places_.size(), "more than {} places in a tree", places_.size());
    places_[index] = place;
    const auto write = [&]<class Index>(std::vector<Index>& out) {
      const auto fill = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
          VQ_ASSERT(rows[i] < out.size(), "row {} beyond {} row places", rows[i], out.size());
          out[rows[i]] = static_cast<Index>(index);
        }
      };
      // Every row writes its own slot, so large nodes write in parallel chunks.
      if (rows.size() >= kParallelRowThreshold) {
        parallel_for_chunks(rows.size(), kMinRowChunk, fill);
      } else {
        fill(0, rows.size());
      }
    };
    if (narrow_.empty()) {
      write(wide_);
    } else {
      write(narrow_);
    }
  }

  std::vector<Place> places_;
  std::atomic<std::size_t> used_{0};
  std::vector<std::uint8_t> narrow_;
  std::vector<std::uint16_t> wide_;
};

}  // namespace velquarion
