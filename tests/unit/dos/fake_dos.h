// A fake of the DOS and BIOS services (platform/dos/dos_services.h) on Linux, so that the DOS
// host's own code runs in the unit tests: it records every INT 21h and INT 10h call with the
// names it was handed and answers each one as the test says.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/dos/dos_services.h"

namespace pmwarden::dos::fake {

struct Call {
  Registers in;
  std::string name;  // DS:DX as a name, for the calls that take one
};

struct FakeDos {
  std::vector<Call> calls;
  // The answer to a call; where it is not set, or gives no answer, the call succeeds with the
  // registers it was given. `deviceFailure` set by it stands for the INT 24h handler's note.
  std::function<bool(const Call&, Registers&)> answer;
  bool deviceFailure = false;
  uint8_t deviceFailureCode = 0;
  uint16_t extendedError = 0;
  uint16_t freeClusters = 100;
  uint16_t version = 0x1E03;  // AL 3, AH 30: DOS 3.30
  std::map<uint16_t, uint8_t> biosData;
  std::vector<Registers> video;
  Registers cursor;  // what INT 10h function 03h answers
  std::string standardError;

  // The INT 21h calls of function `ah`, in order.
  std::vector<Call> callsOf(uint8_t ah) const;
};

// The fake every service answers from, fresh for each test (reset() makes it so).
FakeDos& dos();
void reset();

// Thrown by function 4Ch.
struct Exit {
  uint8_t code;
};

}  // namespace pmwarden::dos::fake
