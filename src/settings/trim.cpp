#include "base/run_error.h"
#include "settings/settings_file.h"

namespace pmwarden {
namespace {

// A blank line is empty or all spaces; it is compared with a text of as many spaces.
bool isBlank(TextHandle line, const RunResources& run) {
  const uint16_t length = run.area.length(line);
  if (length == 0) return true;
  const TextHandle spaces = run.area.allocate(length);
  if (!spaces.valid())
    run.end.failRun(runError(ErrorNumber::OutOfStringSpace, Site::TrimBlankTest));
  __builtin_memset(run.area.data(spaces), ' ', length);
  const bool blank = __builtin_memcmp(run.area.data(line), run.area.data(spaces), length) == 0;
  run.area.release(spaces);
  return blank;
}

}  // namespace

void trimTrailingBlankLines(SettingsState& state, const RunResources& run) {
  while (state.lineCount != 0 && isBlank(state.lineStore[state.lineCount - 1], run)) {
    --state.lineCount;
  }
}

}  // namespace pmwarden
