// The MS-DOS services the program uses, by INT 21h and the BIOS data area.
#pragma once

#include <cstdint>

namespace pmwarden::dos {

struct Registers {
  uint16_t ax = 0;
  uint16_t bx = 0;
  uint16_t cx = 0;
  uint16_t dx = 0;
  uint16_t di = 0;
  bool carry = false;
};

// INT 21h with the registers given; DS and ES are the program's data segment. Returns the
// registers after the call and whether it set the carry flag.
Registers int21(Registers in);

// Function 59h, the extended error of the last failed call (it clobbers DS, ES and BP, which
// are kept here).
uint16_t extendedError();

// Function 36h answers no free cluster count: a drive that cannot be asked.
inline constexpr uint16_t kFreeClustersUnknown = 0xFFFF;
// The free clusters of the drive with the letter `drive` (function 36h), or
// kFreeClustersUnknown when the drive cannot be asked.
uint16_t freeClusters(char drive);

// INT 24h: whether a device failure was met since the last clear, and its code.
void clearCriticalError();
bool criticalErrorSeen();
uint8_t criticalErrorCode();

// Points INT 23h (Ctrl-C) and INT 24h (device failures) at the program's handlers.
void installBreakHandler();
void installCriticalErrorHandler();

// The keyboard flag byte at 0040:0017.
uint8_t biosShiftState();

// INT 10h, the BIOS video services, with the registers given (BP, SI, DS and ES are kept).
Registers int10(Registers in);
// A byte of the BIOS data area at 0040:offset.
uint8_t biosDataByte(uint16_t offset);

// The BIOS tick count at 0040:006C: 18.2 a second, back to 0 at midnight.
uint32_t biosTicks();
// Waits, the processor halted, for the next interrupt (the timer's comes 18.2 times a second).
void waitForInterrupt();

// The value of the environment variable `name` (as SET stores it: the name in upper case),
// copied into `value` with a NUL; a longer one is cut to `capacity - 1` bytes, the last three
// of them "...". False when there is none.
bool environmentValue(const char* name, char* value, uint16_t capacity);

// The command tail of the program (from the PSP), NUL-terminated, cut to `capacity - 1` bytes.
void commandTail(char* tail, uint16_t capacity);

// Writes to standard output (handle 1).
void writeStandardOutput(const char* text);
// Writes to standard error (handle 2), which stays the screen when standard output is
// redirected.
void writeStandardError(const char* text);

// The offset of an object of the data segment, for DS:DX. The tests' fake DOS, which runs the
// DOS host on Linux, hands out numbers that it turns back into the objects.
#ifdef PMWARDEN_FAKE_DOS
uint16_t offsetOf(const void* p);
#else
inline uint16_t offsetOf(const void* p) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
}
#endif

}  // namespace pmwarden::dos
