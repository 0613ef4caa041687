// The classes of time_panel_index.h.
#include "python/forecasting/time_panel_index.h"

#include "geo_core/geo_json.h"
#include "python/errors_to_pyerr.h"
#include "python/gil.h"
#include "python/record_json_members.h"

namespace velquarion::python {

// Builds the definitions of two Python classes over native records, each from a constructor, a
// length and JSON members. A constructor's text signature gives the argument names and defaults,
// and its lambda's parameter types choose the conversions. The classes meet in the panel
// constructor, which takes a time index object and copies its record. Each definition is a static
// local, so it is built on the first call and later calls return the same object.
const ClassDefinition& TimeIndexClass::definition() {
  static const ClassDefinition definition = define_class<TimeIndexClass>(
      constructor<"(timestamps, frequency=None, timezone=None)">(
          [](std::vector<std::string> timestamps, std::optional<std::string> frequency,
             std::optional<std::string> timezone) {
            return time_index_new(timestamps, std::move(frequency), std::move(timezone));
          }),
      method<"len">([](const TimeIndex& self) -> std::uint64_t { return self.timestamps.size(); }),
      method<"timestamps">([](const TimeIndex& self) { return without_gil([&] { return time_index_timestamps(self); }); }),
      record_to_json_member<TimeIndexClass, &time_index_to_json>(),
      record_from_json_member<TimeIndexClass, &time_index_from_json>());
  return definition;
}

const ClassDefinition& PanelIndexClass::definition() {
  static const ClassDefinition definition = define_class<PanelIndexClass>(
      constructor<"(entity_ids, time=None)">(
          [](std::vector<std::string> entity_ids, std::optional<Ref<TimeIndexClass>> time) {
            // The panel gets a TimeIndex value of its own, since the Python object passed as
            // `time` keeps its record. With `time` omitted or None, the optional stays empty and
            // is passed on that way.
            std::optional<TimeIndex> copy;
            if (time) copy = time->get();
            return panel_index_new(std::move(entity_ids), std::move(copy));
          }),
      method<"len">([](const PanelIndex& self) -> std::uint64_t { return self.entity_ids.size(); }),
      record_to_json_member<PanelIndexClass, &panel_index_to_json>(),
      record_from_json_member<PanelIndexClass, &panel_index_from_json>());
  return definition;
}

}  // namespace velquarion::python
