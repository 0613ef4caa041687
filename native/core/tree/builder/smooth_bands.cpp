// The smooth kernels' per-node tables, built once per feature at a node: the gaussian kernel's
// expanded blocks and the hard sides' running totals at marks.
#include "core/tree/builder/smooth_bands.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

namespace velquarion::screened {

GaussianBlocks::GaussianBlocks(std::span<const SortedEntry> entries, double bandwidth, std::vector<Block>* kept, bool built)
    : entries_(entries), inverse_bandwidth_(1.0 / bandwidth) {
  const std::size_t k = entries.size();
  count_ = (k + kRows - 1) / kRows;
  // Else with the thread, as the entries are: node after node reuses memory already touched.
  thread_local std::vector<Block> own;
  std::vector<Block>& storage = kept != nullptr ? *kept : own;
  if (storage.size() < count_) {
    built = false;
    storage.resize(count_);
  }
  blocks_ = storage.data();
  if (built) return;
  for (std::size_t b = 0; b < count_; ++b) {
    Block& block = blocks_[b];
    const std::size_t first = b * kRows;
    const std::size_t last = std::min(k, first + kRows);
    block.centre = 0.5 * entries[first].x + 0.5 * entries[last - 1].x;
    // The rows are in value order: the ends lie farthest from the centre.
    const double u_max = std::max(block.centre - entries[first].x, entries[last - 1].x - block.centre) *
                         inverse_bandwidth_ * (1.0 + 8.0 * kUnitRoundoff);
    block.terms = terms_for(u_max);
    if (block.terms == 0) continue;
    expand(entries.data() + first, last - first, inverse_bandwidth_, block);
    for (int j = 2; j < block.terms; ++j) block.moments[j] *= kInverseFactorials[j];
  }
}

RunningSides::RunningSides(std::span<const SortedEntry> entries, Kept* kept) : entries_(entries) {
  const std::size_t k = entries.size();
  const std::size_t marks = k / kBlock + 1;
  // Else with the thread, as the entries are.
  thread_local std::vector<Side> own[2];
  std::vector<Side>* const storage[2] = {kept != nullptr ? &kept->before : &own[0], kept != nullptr ? &kept->from : &own[1]};
  for (std::vector<Side>* o : storage) {
    if (o->size() < marks) o->resize(marks);
  }
  before_ = storage[0]->data();
  from_ = storage[1]->data();
  if (kept != nullptr && kept->built) {
    total_ = kept->total;
    z_max_ = kept->z_max;
    return;
  }
  Side running;
  for (std::size_t p = 0; p < k; ++p) {
    if (p % kBlock == 0) before_[p / kBlock] = running;
    running.add(entries[p].w, entries[p].z);
    z_max_ = std::max(z_max_, std::fabs(entries[p].z));
  }
  if (k % kBlock == 0) before_[k / kBlock] = running;
  total_ = running;
  running = Side{};
  for (std::size_t p = k; p-- > 0;) {
    running.add(entries[p].w, entries[p].z);
    if (p % kBlock == 0) from_[p / kBlock] = running;
  }
  if (kept != nullptr) {
    kept->total = total_;
    kept->z_max = z_max_;
    kept->built = true;
  }
}

}  // namespace velquarion::screened
