// The outcome cases of tests/cases/outcomes.txt, which every test layer runs, and the
// restriction block spelt out from the program's own definition.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace pmwarden::testing {

struct OutcomeCase {
  std::string name;
  uint8_t shiftState;
  std::string before;
  std::optional<std::string> after;  // none: the run leaves the file untouched
};

// The block a lock adds, as the file holds it: each line followed by CR LF.
std::string restrictionBlockText();

// Every case of the table; a malformed line throws std::runtime_error naming it.
std::vector<OutcomeCase> outcomeCases();

// For test names: the case's name with its hyphens as underscores.
std::string testNameOf(const OutcomeCase& c);
// For a failure's message: the case's name.
inline void PrintTo(const OutcomeCase& c, std::ostream* out) {
  *out << c.name;
}

}  // namespace pmwarden::testing
