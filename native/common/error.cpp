/*
 * Throws the Fault behind fault() and VQ_ASSERT.
 */
#include "common/error.h"

namespace velquarion {

// Defined out of line, so fault() instantiations share one throw.
void raise_fault(std::string message) { throw Fault(message); }

}  // namespace velquarion
