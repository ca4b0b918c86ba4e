#include "channel/text_channel.h"
#include "settings/settings_file.h"

namespace pmwarden {
namespace {

struct BlockLine {
  const char* text;
  uint16_t length;
};

// Appended for Lock. The scan drops the last three lines again; the first, one space, is kept
// and then trimmed as a trailing blank line.
constexpr BlockLine kRestrictionBlock[] = {
    {" ", 1},
    {"[restrictions]", 14},
    {"NoFileMenu=1", 12},
    {"NoSaveSettings=1", 16},
};

}  // namespace

void rewriteSettingsFile(const RunState& state, const RunResources& run) {
  run.channel.openForWriting(kSettingsFileName, Site::RewriteOpen);
  for (uint16_t slot = 0; slot < state.lineCount; ++slot) {
    const TextHandle line = state.lineStore[slot];
    run.channel.writeLine(run.area.data(line), run.area.length(line), Site::RewriteLine);
  }
  if (state.lockRequest == LockRequest::Lock) {
    for (const BlockLine& line : kRestrictionBlock) {
      run.channel.writeLine(reinterpret_cast<const uint8_t*>(line.text), line.length,
                            Site::RewriteBlockLine);
    }
  }
  run.channel.close(Site::RewriteClose);
}

}  // namespace pmwarden
