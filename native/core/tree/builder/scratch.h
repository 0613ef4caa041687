// Buffers lent to the node searches of a tree, so that nodes reuse dataset-length arrays (row
// masks, soft-routing weights, penalty values), histogram chunks, node histograms and row lists
// instead of allocating and zeroing them for every node, and what the tree learnt once of its
// weights arrays. The tree builder owns one per tree, or the boosting loop one for all its trees;
// every search may use it from any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/pool.h"
#include "common/uninitialized_allocator.h"
#include "core/tree/builder/kernels.h"
#include "core/tree/builder/node_totals.h"
#include "core/tree/builder/row_list.h"

namespace velquarion {

class BuildScratch {
  static constexpr std::size_t kMinWeightChunk = 1 << 16;

 public:
  BuildScratch() = default;
  // A scratch whose workspaces (Loan) come from and go back to `workspaces`' instead, so that fits
  // side by side (a quantile set's levels) hold as many as their searches use at once between them,
  // not as many each. `workspaces` outlives it.
  explicit BuildScratch(BuildScratch* workspaces) : workspaces_from_(workspaces) {}
  BuildScratch(const BuildScratch&) = delete;
  BuildScratch& operator=(const BuildScratch&) = delete;

  // A buffer of at least `size` zeroed entries, returned to its scratch when the lease ends. The
  // borrower resets every entry it wrote before the lease ends, so that the next one finds zeros.
  template <class T>
  class Lease {
   public:
    Lease(BuildScratch* scratch, std::size_t size) : scratch_(scratch) {
      if (scratch_ != nullptr) buffer_ = scratch_->take<T>();
      if (buffer_.size() < size) buffer_.resize(size, T{});
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() {
      if (scratch_ != nullptr) scratch_->give(std::move(buffer_));
    }
    std::vector<T>& operator*() { return buffer_; }
    std::vector<T>* operator->() { return &buffer_; }

   private:
    BuildScratch* scratch_;
    std::vector<T> buffer_;
  };

  // A workspace of type T lent to one search at a time and kept for the next, so that its buffers
  // keep their capacity from node to node and feature to feature instead of faulting in fresh pages
  // for every one; a default-constructed one when none is free. Its contents are the borrower's to
  // reset.
  template <class T>
  class Loan {
   public:
    explicit Loan(BuildScratch* scratch) : scratch_(scratch) {
      if (scratch_ != nullptr) item_ = std::static_pointer_cast<T>(scratch_->take_workspace(tag<T>()));
      if (!item_) item_ = std::make_shared<T>();
    }
    Loan(const Loan&) = delete;
    Loan& operator=(const Loan&) = delete;
    ~Loan() {
      if (scratch_ != nullptr) scratch_->give_workspace(tag<T>(), std::move(item_));
    }
    T& operator*() { return *item_; }
    T* operator->() { return item_.get(); }

   private:
    BuildScratch* scratch_;
    std::shared_ptr<T> item_;
  };

  // The weights array of the tree's root, read once before any node is searched: while it is all 1,
  // so are the weights of every node that shares it, and accumulation need not read them to find out.
  // (Nodes with weights of their own hold other arrays, which never share the root's live address.)
  void note_root_weights(std::span<const double> weights) {
    root_weights_ = weights;
    root_weights_noted_ = true;
    root_weights_all_ones_ = parallel_reduce_chunks(
        weights.size(), kMinWeightChunk, true,
        [&](std::size_t begin, std::size_t end) {
          return std::all_of(weights.begin() + begin, weights.begin() + end, [](double w) { return w == 1.0; });
        },
        [](bool all, bool chunk) { return all && chunk; });
  }
  // Whether `weights` is the array last noted (its values assumed unchanged since).
  bool noted_root_weights(std::span<const double> weights) const {
    return root_weights_noted_ && weights.data() == root_weights_.data() && weights.size() == root_weights_.size();
  }
  bool root_weights_all_ones(std::span<const double> weights) const {
    return root_weights_all_ones_ && weights.data() == root_weights_.data() && weights.size() == root_weights_.size();
  }

  // Each row's weight and target side by side (at 2 × row and 2 × row + 1), of the weights noted as
  // the root's and the targets of the tree being grown, made by `note_weights_and_targets` for a tree
  // whose searches read both of rows scattered over the dataset: one line fetched a row instead of
  // two, and one array for every search instead of a copy of the node's in each. Empty for other
  // arrays (a node with weights of its own).
  void note_weights_and_targets(std::span<const double> weights, std::span<const double> targets) {
    joined_.clear();
    joined_.resize(2 * weights.size());
    double* const out = joined_.data();
    parallel_for_chunks(weights.size(), kMinWeightChunk, [&](std::size_t begin, std::size_t end) {
      for (std::size_t row = begin; row < end; ++row) {
        out[2 * row] = weights[row];
        out[2 * row + 1] = targets[row];
      }
    });
    joined_weights_ = weights;
    joined_targets_ = targets;
  }
  // Lets the array go (the tree is grown, or the next one's targets are not noted).
  void forget_weights_and_targets() {
    decltype(joined_)().swap(joined_);
    joined_weights_ = {};
    joined_targets_ = {};
  }
  std::span<const double> weights_and_targets(std::span<const double> weights, std::span<const double> targets) const {
    const auto same = [](std::span<const double> a, std::span<const double> b) {
      return a.data() == b.data() && a.size() == b.size();
    };
    if (joined_.empty() || !same(weights, joined_weights_) || !same(targets, joined_targets_)) return {};
    return joined_;
  }

  // A histogram of `cols` × `stride` bins whose contents the caller sets; `recycle` takes it back.
  Histogram histogram(std::size_t cols, std::size_t stride) {
    Histogram out;
    out.stride = stride;
    out.bins = fitting(histograms_, cols * stride);
    return out;
  }
  void recycle(Histogram&& histogram) { keep(histograms_, std::move(histogram.bins)); }

  // Storage for one row chunk's sums of a histogram, its contents left to the accumulation, which
  // zeroes the bins it adds into; `recycle` takes it back.
  template <class Bin>
  MappedBuffer<Bin> chunk_bins(std::size_t count) {
    if constexpr (std::is_same_v<Bin, UnitWeightBin>) {
      return fitting(unit_bins_, count);
    } else if constexpr (std::is_same_v<Bin, WeightedBin>) {
      return fitting(weighted_bins_, count);
    } else {
      static_assert(std::is_same_v<Bin, NodeTotals>);
      return fitting(bins_, count);
    }
  }
  void recycle(MappedBuffer<UnitWeightBin>&& bins) { keep(unit_bins_, std::move(bins)); }
  void recycle(MappedBuffer<WeightedBin>&& bins) { keep(weighted_bins_, std::move(bins)); }
  void recycle(MappedBuffer<NodeTotals>&& bins) { keep(bins_, std::move(bins)); }

  // From `start_tree_lists` to `end_tree_lists` the lists lent serve that tree alone: the root's
  // numbered list is let go when it comes back, and the kept lists when the tree ends, so that the
  // next tree makes its own.
  void start_tree_lists() {
    std::lock_guard lock(mutex_);
    lists_per_tree_ = true;
  }
  void end_tree_lists() {
    std::vector<RowList> kept;
    std::lock_guard lock(mutex_);
    kept.swap(row_lists_);
    lists_per_tree_ = false;
  }

  // A row list of `count` entries whose contents the caller sets; `recycle` takes it back.
  RowList rows(std::size_t count) { return fitting(row_lists_, count); }
  void recycle(RowList&& rows) {
    {
      std::lock_guard lock(mutex_);
      if (rows.data() == lent_identity_) {
        lent_identity_ = nullptr;
        if (lists_per_tree_) return;
        if (identity_.empty()) {
          identity_ = std::move(rows);
          return;
        }
      }
    }
    keep(row_lists_, std::move(rows));
  }

  // The rows 0 … count − 1 of a tree's root. Nothing writes a node's rows, so the list that comes
  // back through `recycle` is still numbered and serves the next tree's root as it is.
  RowList identity_rows(std::size_t count) {
    RowList rows;
    {
      std::lock_guard lock(mutex_);
      if (identity_.size() == count) rows = std::move(identity_);
      identity_ = RowList{};
    }
    if (rows.size() != count) {
      rows = fitting(row_lists_, count);
      number_rows(rows);
    }
    std::lock_guard lock(mutex_);
    lent_identity_ = rows.data();
    return rows;
  }

 private:
  template <class T>
  static const void* tag() {
    static const char identity = 0;
    return &identity;
  }
  std::shared_ptr<void> take_workspace(const void* type) {
    if (workspaces_from_ != nullptr) return workspaces_from_->take_workspace(type);
    std::lock_guard lock(mutex_);
    for (auto it = workspaces_.begin(); it != workspaces_.end(); ++it) {
      if (it->first != type) continue;
      std::shared_ptr<void> item = std::move(it->second);
      *it = std::move(workspaces_.back());
      workspaces_.pop_back();
      return item;
    }
    return nullptr;
  }
  void give_workspace(const void* type, std::shared_ptr<void> item) {
    if (workspaces_from_ != nullptr) return workspaces_from_->give_workspace(type, std::move(item));
    std::lock_guard lock(mutex_);
    workspaces_.emplace_back(type, std::move(item));
  }

  template <class T>
  std::vector<std::vector<T>>& shelf() {
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      return masks_;
    } else {
      static_assert(std::is_same_v<T, double>);
      return values_;
    }
  }
  template <class T>
  std::vector<T> take() {
    std::lock_guard lock(mutex_);
    auto& free = shelf<T>();
    if (free.empty()) return {};
    std::vector<T> buffer = std::move(free.back());
    free.pop_back();
    return buffer;
  }
  template <class T>
  void give(std::vector<T> buffer) {
    std::lock_guard lock(mutex_);
    shelf<T>().push_back(std::move(buffer));
  }

  // A kept buffer that holds `count` entries (a fresh one when none does), resized to `count`. The
  // smallest whose storage holds `count` entries is taken (of those, one already of `count` entries or
  // more first, since growing a buffer's size may write zeros), so that the large ones stay for large
  // nodes: chosen by size alone, a large list shrunk for a small node looked small, was lent to small
  // nodes again and again, and large nodes made fresh ones, so that the kept storage grew tree after
  // tree. When none holds `count`, the largest is given up for the fresh one, so that the buffers kept
  // never outnumber those once lent at the same time.
  template <class Buffer>
  Buffer fitting(std::vector<Buffer>& kept, std::size_t count) {
    Buffer buffer;
    {
      std::lock_guard lock(mutex_);
      const auto better = [count](const Buffer& a, const Buffer& b) {
        if (a.capacity() != b.capacity()) return a.capacity() < b.capacity();
        return a.size() >= count && b.size() < count;
      };
      auto best = kept.end();
      for (auto it = kept.begin(); it != kept.end(); ++it) {
        if (it->capacity() >= count && (best == kept.end() || better(*it, *best))) best = it;
      }
      if (best == kept.end() && !kept.empty()) {
        best = std::max_element(kept.begin(), kept.end(),
                                [](const Buffer& a, const Buffer& b) { return a.capacity() < b.capacity(); });
      }
      if (best != kept.end()) {
        buffer = std::move(*best);
        if (best + 1 != kept.end()) *best = std::move(kept.back());
        kept.pop_back();
      }
    }
    if (buffer.capacity() < count) buffer = Buffer();
    buffer.resize(count);
    return buffer;
  }
  template <class Buffer>
  void keep(std::vector<Buffer>& kept, Buffer&& buffer) {
    if (buffer.capacity() == 0) return;
    std::lock_guard lock(mutex_);
    kept.push_back(std::move(buffer));
  }

  std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> masks_;
  std::vector<std::vector<double>> values_;
  std::vector<MappedBuffer<NodeTotals>> bins_;
  std::vector<MappedBuffer<UnitWeightBin>> unit_bins_;
  std::vector<MappedBuffer<WeightedBin>> weighted_bins_;
  std::vector<MappedBuffer<NodeTotals>> histograms_;
  std::vector<RowList> row_lists_;
  RowList identity_;
  std::vector<std::pair<const void*, std::shared_ptr<void>>> workspaces_;  // by type
  BuildScratch* workspaces_from_ = nullptr;
  const RowIndex* lent_identity_ = nullptr;
  bool lists_per_tree_ = false;
  std::vector<double, MappedAllocator<double>> joined_;
  std::span<const double> joined_weights_;
  std::span<const double> joined_targets_;
  std::span<const double> root_weights_;
  bool root_weights_noted_ = false;
  bool root_weights_all_ones_ = false;
};

}  // namespace velquarion
