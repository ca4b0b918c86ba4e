/*
 * Stands in for the DOS and BIOS services, recording INT 21h and INT 10h calls and answering from
 * one global FakeDos that tests set up and inspect through dos(). A name passes in two steps:
 * offsetOf stores its pointer and returns a number, and int21 later turns that number in DX back
 * into text. reset() drops the stored pointers too, so earlier offsets must not be used after it.
 */
#include "unit/dos/fake_dos.h"

#include <cstring>

namespace pmwarden::dos {
namespace {

fake::FakeDos theDos;
std::vector<const void*> handedOut;

std::string nameAt(uint16_t offset) {
  // Offsets count from 1, so 0 means no name.
  if (offset == 0 || offset > handedOut.size()) return {};
  return static_cast<const char*>(handedOut[offset - 1]);
}

bool takesAName(uint8_t ah) {
  return ah == 0x3C || ah == 0x3D || ah == 0x41 || ah == 0x43 || ah == 0x56 || ah == 0x5A ||
         ah == 0x5B;
}

}  // namespace

namespace fake {

FakeDos& dos() {
  return theDos;
}

void reset() {
  theDos = FakeDos{};
  handedOut.clear();
}

std::vector<Call> FakeDos::callsOf(uint8_t ah) const {
  std::vector<Call> found;
  for (const Call& call : calls) {
    if (call.in.ax >> 8 == ah) found.push_back(call);
  }
  return found;
}

}  // namespace fake

uint16_t offsetOf(const void* p) {
  handedOut.push_back(p);
  return static_cast<uint16_t>(handedOut.size());
}

Registers int21(Registers in) {
  const uint8_t ah = static_cast<uint8_t>(in.ax >> 8);
  // The name is copied now, since the caller's buffer may change before the test looks at the
  // call.
  const fake::Call call{in, takesAName(ah) ? nameAt(in.dx) : std::string{}};
  theDos.calls.push_back(call);
  if (ah == 0x4C) throw fake::Exit{static_cast<uint8_t>(in.ax)};
  Registers out = in;
  out.carry = false;
  if (ah == 0x30) out.ax = theDos.version;
  // The test's answer comes last and can override the carry flag and the version; its return value
  // is not used, so whatever it wrote to the registers stands.
  if (theDos.answer) theDos.answer(call, out);
  return out;
}

uint16_t extendedError() {
  return theDos.extendedError;
}
uint16_t freeClusters(char) {
  return theDos.freeClusters;
}
void clearCriticalError() {
  theDos.deviceFailure = false;
  theDos.deviceFailureCode = 0;
}
bool criticalErrorSeen() {
  return theDos.deviceFailure;
}
uint8_t criticalErrorCode() {
  return theDos.deviceFailureCode;
}
void installBreakHandler() {}
void installCriticalErrorHandler() {}
uint8_t biosShiftState() {
  return 0;
}

Registers int10(Registers in) {
  theDos.video.push_back(in);
  return in.ax >> 8 == 0x03 ? theDos.cursor : in;
}

uint8_t biosDataByte(uint16_t offset) {
  const auto found = theDos.biosData.find(offset);
  return found == theDos.biosData.end() ? 0 : found->second;
}

uint32_t biosTicks() {
  return 0;
}
void waitForInterrupt() {}
bool environmentValue(const char*, char*, uint16_t) {
  return false;
}
void commandTail(char* tail, uint16_t) {
  tail[0] = '\0';
}
void writeStandardOutput(const char*) {}
void writeStandardError(const char* text) {
  theDos.standardError += text;
}

}  // namespace pmwarden::dos
