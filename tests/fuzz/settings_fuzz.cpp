// Arbitrary bytes as the settings file, through the whole program on the in-memory host, with
// Lock and with Unlock. What must always hold:
// - a run ends with 0 or 255, and one that ends with 255 leaves the file as it was;
// - after a Lock rewrite, a second Lock leaves the file alone; an Unlock of it gives a file
//   that a second Unlock leaves alone; locking that again gives the first Lock's bytes.
// The round trip is checked where no kept line holds an LF byte: the reading rules join such
// a line to the next one once it has been written back with CR LF.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "driver/run_state.h"
#include "support/fake_platform.h"

namespace {

using namespace pmwarden;
using namespace pmwarden::testing;

struct Outcome {
  int exitCode;
  Bytes content;
  bool opened;  // for writing
};

Outcome runOnce(const Bytes& content, LockRequest request) {
  FakeHost host;
  host.files.settings() = content;
  if (request == LockRequest::Unlock) host.keyboard.script = [](int) { return shift_state::kAlt; };
  const RunResult result = runProgram(host);
  if (result.exitCode != 0 && result.exitCode != 255) std::abort();
  if (host.files.files.size() != 1) std::abort();  // a replacement left behind
  return Outcome{result.exitCode, host.files.settings(), host.files.count(RequestKind::Open) > 1};
}

void require(bool condition) {
  if (!condition) std::abort();
}

bool lineFeedOutsideCrLf(const Bytes& content) {
  for (size_t i = 0; i < content.size(); ++i) {
    if (content[i] == '\n' && (i == 0 || content[i - 1] != '\r')) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes original(data, data + size);
  for (const LockRequest request : {LockRequest::Lock, LockRequest::Unlock}) {
    const Outcome first = runOnce(original, request);
    if (first.exitCode == 255) require(first.content == original);
    if (!first.opened) require(first.content == original);
  }

  const Outcome locked = runOnce(original, LockRequest::Lock);
  if (locked.exitCode != 0 || !locked.opened || lineFeedOutsideCrLf(locked.content)) return 0;
  const Outcome lockedAgain = runOnce(locked.content, LockRequest::Lock);
  require(!lockedAgain.opened && lockedAgain.content == locked.content);
  const Outcome unlocked = runOnce(locked.content, LockRequest::Unlock);
  if (unlocked.exitCode != 0) return 0;  // a file near the string area's limit
  require(unlocked.opened);
  const Outcome unlockedAgain = runOnce(unlocked.content, LockRequest::Unlock);
  require(!unlockedAgain.opened && unlockedAgain.content == unlocked.content);
  const Outcome relocked = runOnce(unlocked.content, LockRequest::Lock);
  if (relocked.exitCode == 0) require(relocked.content == locked.content);
  return 0;
}
