// The project's small dense linear algebra: kriging's LU with scaled partial pivoting, the jittered
// Cholesky solve of the Gaussian-process regressor, and one Gauss-Jordan elimination whose pivot,
// threshold and skipping rules are a policy, so every family's normal-equation and inversion routine
// is one call with its own policy. Matrices are row-major spans; results are bit-for-bit fixed by the
// rules below (no reordering of sums). No error type of any family: callers word their own failures.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <vector>

namespace velquarion::linalg {

enum class LinearAlgebraFailure {
  Shape,      // sizes or row lengths that do not describe the system
  NotFinite,  // an input or an intermediate that must be finite is not
  Singular,   // a pivot failed its test
  Stopped,    // the call was stopped (interrupt.h) between two panels or column groups of a large matrix
};

template <class T>
using LinalgResult = std::expected<T, LinearAlgebraFailure>;

// ----- LU with scaled partial pivoting -----

// Unit-lower factor below the diagonal (its unit diagonal not stored), upper factor on and above it;
// row k of the factors is row permutation[k] of the original matrix.
struct LuFactors {
  std::size_t size = 0;
  std::vector<double> factors;  // size × size, row-major
  std::vector<std::size_t> permutation;
};

// Row scales are the largest |entry| of each input row, taken once; the pivot of column j is the row
// with the largest |M[r][j]| / scale[r], ties to the later row. A pivot passes only when it is finite
// and |p| > max(scale, smallest normal) · 2^-45 (the last column too). Every entry must be finite, no
// scale 0, and every factor and updated entry finite.
// With `parallel_rows`, large updates run on the pool (the same bits either way). A large matrix
// takes long: a stop is seen between panels (Stopped).
LinalgResult<LuFactors> lu_factor_scaled(std::vector<double> matrix, std::size_t size, bool parallel_rows = false);

// Permuted forward and back substitution; the right-hand side must hold `size` finite values, and so
// must the solution. O(size²): the factors are reused for every right-hand side. The forward pass
// takes each row's columns in order; the back pass takes rows in blocks of 64 from row 0 and each
// row's columns a block at a time from the last block up, in order within a block, then divides
// (a system of up to 64 rows takes its columns in order).
LinalgResult<std::vector<double>> lu_solve(const LuFactors& lu, std::span<const double> rhs);

// The substitution of lu_solve for `width` right-hand sides at once, without the finiteness checks:
// `block` holds them one after another, entries [t · size, (t + 1) · size) right-hand side t on
// entry (unpermuted) and its solution on return. Each gets the same bits as lu_solve gives it
// alone, on every vector path and in any batch. Runs on the calling thread, up to
// substitution_batch_width() right-hand sides through each pass together, so a caller spreads wide
// blocks over the pool. A stop is seen between the passes' blocks of rows (Stopped, `block` then
// left part solved).
LinalgResult<void> lu_substitute_many(const LuFactors& lu, std::span<double> block, std::size_t width);

// The right-hand sides lu_substitute_many takes through its passes together, from the size of the
// processor's L2 cache: a block of rows of every one of them fits in half of it beside a tile of the
// factors. A multiple of 32, at least 32.
std::size_t substitution_batch_width();

// ----- Cholesky with jitter -----

// Solves A x = b for a symmetric m × m matrix (only its lower triangle is read). Up to five attempts
// 0..4; before attempt a ≥ 1, 10^(a-12) is added to the diagonal of `matrix` in place (cumulatively,
// never undone). A pivot that is not finite and positive only starts the next attempt; after the
// fifth failure the result is Singular.
LinalgResult<std::vector<double>> cholesky_solve_with_jitter(std::span<double> matrix, std::size_t size,
                                                             std::span<const double> rhs);

// The jitter added before the last attempt: what a caller's failure message reports.
inline constexpr double cholesky_final_jitter = 1e-8;

// ----- Gauss-Jordan elimination -----

// Policy fields, one per rule that differs between the families' solvers:
// - `pivot`: how the pivot row of column c is chosen among rows c..n-1 by |A[r][c]|:
//     FirstLargest   a later row replaces the candidate only when strictly larger (ties keep the
//                    earlier row; a NaN is never taken unless row c itself holds it);
//     LastLargest    a later row replaces the candidate unless the candidate is strictly larger
//                    (ties go to the later row);
//     TotalOrderLast magnitudes compared in IEEE total order (NaN above every number), ties to the
//                    later row.
// - `threshold` and `threshold_inclusive`: a pivot is small when |p| < threshold, or |p| <= threshold
//   when inclusive. A NaN pivot is never small unless `nan_pivot_small`. The caller computes any
//   relative tolerance.
// - `small_pivot`: Fail (the whole solve fails as singular) or SkipColumn (column c is left as it is
//   and elimination goes on; the solution keeps whatever its entry holds).
// - `row_skip`: which other rows are left alone for column c: None (every row is updated), ZeroFactor
//   (factor exactly 0; NaN is not zero), SmallFactor (factor small by the pivot's threshold rule).
// The chosen row is swapped into place before the threshold test. The pivot row is divided from
// column c on, and every right-hand-side column by the pivot value read once; other rows get
// A[i][k] -= A[c][k] · f for k ≥ c and b[i][j] -= f · b[c][j].
enum class PivotChoice { FirstLargest, LastLargest, TotalOrderLast };
enum class SmallPivot { Fail, SkipColumn };
enum class RowSkip { None, ZeroFactor, SmallFactor };

struct GaussJordanPolicy {
  PivotChoice pivot = PivotChoice::FirstLargest;
  double threshold = 1e-12;
  bool threshold_inclusive = false;
  SmallPivot small_pivot = SmallPivot::Fail;
  RowSkip row_skip = RowSkip::None;
  bool nan_pivot_small = false;
  // Whether gauss_jordan_solve looks for a stop between column steps (Stopped), for callers that
  // tell that failure from the others.
  bool stoppable = false;
};

// Solves A X = B in place for an n × n `matrix` and an n × `rhs_columns` row-major `rhs`; on success
// `rhs` holds X. Each right-hand-side column gives the same bits as solving it alone. Shape when the
// spans do not match the sizes; Singular only under SmallPivot::Fail; Stopped only when the policy
// is stoppable. Large systems update the rows of a column step in parallel on the pool, with the
// bits of the sequential loop.
LinalgResult<void> gauss_jordan_solve(std::span<double> matrix, std::size_t n, std::span<double> rhs,
                                      std::size_t rhs_columns, const GaussJordanPolicy& policy);

// The [A | I] form: returns the n × n row-major inverse (A is consumed). A large inverse sees a stop
// between its column groups (Stopped).
LinalgResult<std::vector<double>> gauss_jordan_invert(std::span<double> matrix, std::size_t n,
                                                      const GaussJordanPolicy& policy);

// ----- LU with partial pivoting -----

// ln |det A| of an n × n row-major `matrix` (consumed): plain partial pivoting by |A[r][c]| under the
// policy's `pivot` rule, a pivot small by its threshold rule failing as Singular (a NaN pivot is never
// small, and makes the sum not finite); the sum of ln |pivot| in column order, not checked for
// finiteness. Row updates run from column c + 1 on: the column below a pivot is never read again.
// Allocates only a strip of n × 64 for one panel at a time; a large matrix spreads its updates over the
// pool, the waiting caller running only its own share, so a caller may run many at once, one per
// worker. The bits do not depend on either.
LinalgResult<double> lu_log_abs_determinant(std::span<double> matrix, std::size_t n, const GaussJordanPolicy& policy);

// 64 · max(n, 1) · max(a, 1) · 2^-52 with a the largest |entry| (NaN entries ignored): the relative
// tolerance several callers give as their threshold.
double scaled_machine_tolerance(std::span<const double> matrix, std::size_t n);

}  // namespace velquarion::linalg
