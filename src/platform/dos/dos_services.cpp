/*
 * Reaches DOS and the BIOS from real-mode code through inline assembly. Service calls go through
 * int21() and int10(), which carry registers in and out in one struct, while memory outside the
 * data segment (BIOS data area, PSP, environment) is read through FS, so DS stays usable for the
 * program's own variables. The code segment doubles as the PSP segment here, and the critical
 * error flags are read from it as well. A caller clears the critical error flag before a DOS call
 * and looks at it afterwards.
 */
#include "platform/dos/dos_services.h"

extern "C" {
// In start.S, in the code segment.
void dos_break_handler();
void dos_critical_error_handler();
}

namespace pmwarden::dos {

// SI, BP, DS and ES are neither passed nor kept, so this suits only functions that leave them
// alone; 59h does not, hence extendedError(). The carry is caught right after the interrupt,
// before other code can change the flags.
Registers int21(Registers in) {
  uint8_t carry;
  asm volatile("int $0x21\n\tsetc %[carry]"
               : "+a"(in.ax), "+b"(in.bx), "+c"(in.cx), "+d"(in.dx),
                 "+D"(in.di), [carry] "=qm"(carry)
               :
               : "cc", "memory");
  in.carry = carry != 0;
  return in;
}

// Only the error code in AX is returned. The class and advice that DOS puts in BX and CH are
// dropped.
uint16_t extendedError() {
  uint16_t ax = 0x5900;
  uint16_t bx = 0;
  asm volatile(
      "pushw %%ds\n\tpushw %%es\n\tpushw %%bp\n\tpushw %%si\n\tpushw %%di\n\t"
      "int $0x21\n\t"
      "popw %%di\n\tpopw %%si\n\tpopw %%bp\n\tpopw %%es\n\tpopw %%ds"
      : "+a"(ax), "+b"(bx)
      :
      : "cx", "dx", "cc", "memory");
  return ax;
}

// Resets the flag alone. The code keeps its last value, so criticalErrorCode() tells something
// only once criticalErrorSeen() is true.
void clearCriticalError() {
  asm volatile("movb $0, %%cs:dos_critical_error_seen" ::: "memory");
}

bool criticalErrorSeen() {
  uint8_t seen;
  asm volatile("movb %%cs:dos_critical_error_seen, %0" : "=q"(seen)::"memory");
  return seen != 0;
}

uint8_t criticalErrorCode() {
  uint8_t code;
  asm volatile("movb %%cs:dos_critical_error_code, %0" : "=q"(code)::"memory");
  return code;
}

namespace {

// Function 25h takes the handler as DS:DX, so DS is the code segment for the call.
void setVector(uint16_t functionAndVector, uint16_t handler) {
  asm volatile("pushw %%ds\n\tpushw %%cs\n\tpopw %%ds\n\tint $0x21\n\tpopw %%ds"
               :
               : "a"(functionAndVector), "d"(handler)
               : "cc", "memory");
}

}  // namespace

// 0x2523 is function 25h in AH and vector 23h in AL. DOS restores vectors 23h and 24h from the PSP
// when the program ends, so the old ones are not saved.
void installBreakHandler() {
  setVector(0x2523, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(&dos_break_handler)));
}

void installCriticalErrorHandler() {
  setVector(0x2524,
            static_cast<uint16_t>(reinterpret_cast<uintptr_t>(&dos_critical_error_handler)));
}

namespace {

// The offset must sit in BX because 16-bit addressing accepts few registers as a base. FS is
// loaded anew on each call, so no value is expected to survive in it.
uint8_t farByte(uint16_t segment, uint16_t offset) {
  uint8_t byte;
  asm volatile("mov %[segment], %%fs\n\tmovb %%fs:(%[offset]), %[byte]"
               : [byte] "=q"(byte)
               : [segment] "r"(segment), [offset] "b"(offset)
               : "memory");
  return byte;
}

}  // namespace

// The carry field comes back as it was passed in, unlike with int21().
Registers int10(Registers in) {
  asm volatile(
      "pushw %%bp\n\tpushw %%si\n\tpushw %%ds\n\tpushw %%es\n\t"
      "int $0x10\n\t"
      "popw %%es\n\tpopw %%ds\n\tpopw %%si\n\tpopw %%bp"
      : "+a"(in.ax), "+b"(in.bx), "+c"(in.cx), "+d"(in.dx), "+D"(in.di)
      :
      : "cc", "memory");
  return in;
}

uint8_t biosDataByte(uint16_t offset) {
  return farByte(0x40, offset);
}

// DOS numbers drives from 1 in DL, 0 being the current one, so 'C' gives 3. AX is FFFFh for an
// invalid drive and otherwise the sectors per cluster; the free count is in BX.
uint16_t freeClusters(char drive) {
  Registers in;
  in.ax = 0x3600;
  in.dx = static_cast<uint16_t>(drive - 'A' + 1);
  const Registers out = int21(in);
  return out.ax == 0xFFFF ? kFreeClustersUnknown : out.bx;
}

uint32_t biosTicks() {
  uint32_t ticks;
  // One 32-bit read: the timer interrupt cannot come between its halves.
  asm volatile("mov $0x40, %%ax\n\tmov %%ax, %%fs\n\tmovl %%fs:0x6C, %0"
               : "=r"(ticks)
               :
               : "ax", "memory");
  return ticks;
}

// STI takes effect only after the instruction that follows it, so no interrupt can slip in before
// HLT and leave the processor halted without its wake-up. Interrupts stay enabled on return.
void waitForInterrupt() {
  asm volatile("sti\n\thlt" ::: "memory");
}

// `capacity` must be at least 1, since a value that is found always gets its NUL.
bool environmentValue(const char* name, char* value, uint16_t capacity) {
  uint16_t segment;
  asm volatile("movw %%cs:0x2C, %0" : "=r"(segment));  // in the PSP
  if (segment == 0) return false;
  // NAME=value strings, each ending in a NUL, then an empty one; at most 32 KB.
  uint16_t at = 0;
  while (at < 0x8000 && farByte(segment, at) != 0) {
    uint16_t i = 0;
    while (name[i] != '\0' && farByte(segment, static_cast<uint16_t>(at + i)) == name[i]) ++i;
    // Skipping the matched part cannot pass the end of the string, as a NUL never matches a
    // character of the name. For "TEMP", the string "TEMPDIR=X" stops at 'D', not '=', and is
    // rejected.
    at = static_cast<uint16_t>(at + i);
    const bool found = name[i] == '\0' && farByte(segment, at) == '=';
    if (found) {
      ++at;
      uint16_t length = 0;
      for (uint8_t byte; (byte = farByte(segment, at)) != 0 && length + 1 < capacity; ++at) {
        value[length++] = static_cast<char>(byte);
      }
      value[length] = '\0';
      // A value cut short ends in "...", which no setting takes.
      if (farByte(segment, at) != 0 && length >= 3) {
        // With a capacity of 8, C:\WINDOWS is first cut to C:\WIND and then becomes C:\W... here.
        // A value that fits exactly leaves `at` on its NUL and is not marked.
        value[length - 1] = value[length - 2] = value[length - 3] = '.';
      }
      return true;
    }
    while (at < 0x8000 && farByte(segment, at) != 0) ++at;
    // Steps over the NUL to the next string; another NUL there is the empty string that ends the
    // list.
    ++at;
  }
  return false;
}

void commandTail(char* tail, uint16_t capacity) {
  uint16_t psp;
  asm volatile("movw %%cs, %0" : "=r"(psp));
  // A length byte at 80h, then the text, which ends in a CR.
  const uint8_t length = farByte(psp, 0x80);
  uint16_t i = 0;
  // Stops at the length byte, at the CR or when one byte is left for the NUL, whichever comes
  // first, so `capacity` must be at least 1.
  for (; i < length && i + 1 < capacity; ++i) {
    const uint8_t byte = farByte(psp, static_cast<uint16_t>(0x81 + i));
    if (byte == '\r') break;
    tail[i] = static_cast<char>(byte);
  }
  tail[i] = '\0';
}

namespace {

// The result is ignored, so a failed or short write goes unnoticed. An empty text gives a count of
// 0, which DOS takes as setting a file's length to the current position.
void writeTo(uint16_t handle, const char* text) {
  uint16_t length = 0;
  while (text[length] != '\0') ++length;
  Registers in;
  in.ax = 0x4000;
  in.bx = handle;
  in.cx = length;
  in.dx = offsetOf(text);
  int21(in);
}

}  // namespace

void writeStandardOutput(const char* text) {
  writeTo(1, text);
}

void writeStandardError(const char* text) {
  writeTo(2, text);
}

uint8_t biosShiftState() {
  uint8_t state;
  asm volatile("mov $0x40, %%ax\n\tmov %%ax, %%fs\n\tmovb %%fs:0x17, %0"
               : "=q"(state)
               :
               : "ax", "memory");
  return state;
}

}  // namespace pmwarden::dos
