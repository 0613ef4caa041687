// The compute backends the graph forecasters can be given: the accelerator's list, unchanged.
#pragma once

#include <string>
#include <vector>

namespace velquarion {

std::vector<std::string> graph_st_available_backends();

}  // namespace velquarion
