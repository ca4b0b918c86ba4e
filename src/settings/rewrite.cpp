/*
 * Replaces the settings file with the kept lines and, for a lock, the restriction block. The size
 * of the new content is worked out first, because the channel is given it on opening, before the
 * first line is written. The lines then go out in file order, a second time if the channel asks
 * for it, and the close comes last.
 */
#include "channel/text_channel.h"
#include "settings/restrictions.h"
#include "settings/settings_file.h"

namespace pmwarden {

namespace {

constexpr uint32_t kLineEndBytes = 2;

constexpr uint32_t restrictionBlockBytes() {
  uint32_t bytes = 0;
  for (const FixedText& line : kRestrictionBlock) bytes += line.length + kLineEndBytes;
  return bytes;
}
// A line that ends the old file without a line end gets one too.
static_assert(restrictionBlockBytes() + kLineEndBytes == kMostBytesARewriteAdds);

// Must count just what writeContent writes: a stored line [A] gives 3 + 2 = 5 bytes, and the block
// adds 3 + 16 + 14 + 18 = 51.
uint32_t contentBytes(const SettingsState& state, bool addRestrictionBlock,
                      const RunResources& run) {
  uint32_t bytes = 0;
  for (uint16_t slot = 0; slot < state.lineCount; ++slot) {
    bytes += run.area.length(state.lineStore[slot]) + kLineEndBytes;
  }
  return addRestrictionBlock ? bytes + restrictionBlockBytes() : bytes;
}

void writeContent(const SettingsState& state, bool addRestrictionBlock, const RunResources& run) {
  for (uint16_t slot = 0; slot < state.lineCount; ++slot) {
    const TextHandle line = state.lineStore[slot];
    run.channel.writeLine(run.area.data(line), run.area.length(line), Site::RewriteLine);
  }
  if (addRestrictionBlock) {
    for (const FixedText& line : kRestrictionBlock) {
      run.channel.writeLine(line.bytes(), line.length, Site::RewriteBlockLine);
    }
  }
}

}  // namespace

void rewriteSettingsFile(const SettingsState& state, bool addRestrictionBlock,
                         const RunResources& run) {
  run.channel.openForWriting(kSettingsFileName, contentBytes(state, addRestrictionBlock, run),
                             Site::RewriteOpen);
  writeContent(state, addRestrictionBlock, run);
  // A replacement that ran out of room or handles: the same content goes to the file itself.
  if (run.channel.writeHeldAndAskForSecondPass(Site::RewriteClose))
    writeContent(state, addRestrictionBlock, run);
  run.channel.close(Site::RewriteClose);
}

}  // namespace pmwarden
