#include "channel/text_channel.h"
#include "settings/settings_file.h"

namespace pmwarden {
namespace {

// Appended for Lock. The scan drops the last three lines again; the first, one space, is kept
// and then trimmed as a trailing blank line.
constexpr FixedText kRestrictionBlock[] = {" ", "[restrictions]", "NoFileMenu=1",
                                           "NoSaveSettings=1"};

}  // namespace

void rewriteSettingsFile(const RunState& state, const RunResources& run) {
  run.channel.openForWriting(kSettingsFileName, Site::RewriteOpen);
  for (uint16_t slot = 0; slot < state.lineCount; ++slot) {
    const TextHandle line = state.lineStore[slot];
    run.channel.writeLine(run.area.data(line), run.area.length(line), Site::RewriteLine);
  }
  if (state.lockRequest == LockRequest::Lock) {
    for (const FixedText& line : kRestrictionBlock) {
      run.channel.writeLine(reinterpret_cast<const uint8_t*>(line.text), line.length,
                            Site::RewriteBlockLine);
    }
  }
  run.channel.close(Site::RewriteClose);
}

}  // namespace pmwarden
