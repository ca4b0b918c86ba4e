#include "platform/dos/dos_services.h"

extern "C" {
// In start.S, in the code segment.
void dos_break_handler();
void dos_critical_error_handler();
}

namespace pmwarden::dos {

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

void installBreakHandler() {
  setVector(0x2523, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(&dos_break_handler)));
}

void installCriticalErrorHandler() {
  setVector(0x2524,
            static_cast<uint16_t>(reinterpret_cast<uintptr_t>(&dos_critical_error_handler)));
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
