/*
 * Asks the accelerator for its list at each call, keeping no copy.
 */
#include "geo_st/available_backends.h"

#include "accelerator/backend.h"

namespace velquarion {

std::vector<std::string> graph_st_available_backends() { return available_compute_backends(); }

}  // namespace velquarion
