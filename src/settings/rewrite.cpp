#include "channel/text_channel.h"
#include "settings/restrictions.h"
#include "settings/settings_file.h"

namespace pmwarden {

void rewriteSettingsFile(const SettingsState& state, bool addRestrictionBlock,
                         const RunResources& run) {
  run.channel.openForWriting(kSettingsFileName, Site::RewriteOpen);
  for (uint16_t slot = 0; slot < state.lineCount; ++slot) {
    const TextHandle line = state.lineStore[slot];
    run.channel.writeLine(run.area.data(line), run.area.length(line), Site::RewriteLine);
  }
  if (addRestrictionBlock) {
    for (const FixedText& line : kRestrictionBlock) {
      run.channel.writeLine(line.bytes(), line.length, Site::RewriteBlockLine);
    }
  }
  run.channel.close(Site::RewriteClose);
}

}  // namespace pmwarden
