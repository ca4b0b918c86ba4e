/*
 * Reads the table of outcome cases for the tests and turns its escaped text into exact bytes.
 * outcomeCases splits each line into four fields and passes the last two through bytesOfField,
 * which takes the text for {BLOCK} from restrictionBlockText. The table is opened and parsed anew
 * on each call.
 */
#include "support/outcome_cases.h"

#include <fstream>
#include <stdexcept>

#include "settings/restrictions.h"

namespace pmwarden::testing {
namespace {

// A field of the table as bytes: printf escapes, {BLOCK} and {EMPTY}.
std::string bytesOfField(const std::string& field) {
  std::string bytes;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field.compare(i, 7, "{BLOCK}") == 0) {
      bytes += restrictionBlockText();
      // The loop's own ++i steps over the marker's seventh character.
      i += 6;
    } else if (field.compare(i, 7, "{EMPTY}") == 0) {
      i += 6;
    } else if (field[i] != '\\' || i + 1 == field.size()) {
      bytes += field[i];
    } else if (const char next = field[++i]; next == 'r' || next == 'n' || next == 't') {
      bytes += next == 'r' ? '\r' : next == 'n' ? '\n' : '\t';
    } else if (next >= '0' && next <= '7') {
      int value = 0;
      // Up to three octal digits make one byte: \101 gives 1*64 + 0*8 + 1 = 65, an 'A'; a fourth
      // digit is plain text.
      for (int digits = 0; digits < 3 && i < field.size() && field[i] >= '0' && field[i] <= '7';
           ++digits, ++i) {
        value = value * 8 + (field[i] - '0');
      }
      // The digits end one past the last of them; stepping back lets the outer ++i land there.
      --i;
      bytes += static_cast<char>(value);
    } else {
      bytes += next;  // \\ and anything else: the byte itself
    }
  }
  return bytes;
}

}  // namespace

std::string restrictionBlockText() {
  std::string block;
  for (const FixedText& line : kRestrictionBlock)
    block += std::string(line.text, line.length) + "\r\n";
  return block;
}

std::vector<OutcomeCase> outcomeCases() {
  std::ifstream table(PMWARDEN_OUTCOME_CASES);
  if (!table) throw std::runtime_error("cannot read " PMWARDEN_OUTCOME_CASES);
  std::vector<OutcomeCase> cases;
  std::string line;
  while (std::getline(table, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    for (size_t start = 0;;) {
      const size_t bar = line.find(" | ", start);
      fields.push_back(line.substr(start, bar == std::string::npos ? bar : bar - start));
      if (bar == std::string::npos) break;
      start = bar + 3;
    }
    if (fields.size() != 4) throw std::runtime_error("not four fields: " + line);
    OutcomeCase c{fields[0], static_cast<uint8_t>(std::stoi(fields[1])), bytesOfField(fields[2]),
                  std::nullopt};
    // The raw field is compared, so \75 still spells a file holding just an equals sign.
    if (fields[3] != "=") c.after = bytesOfField(fields[3]);
    cases.push_back(c);
  }
  return cases;
}

std::string testNameOf(const OutcomeCase& c) {
  std::string name = c.name;
  for (char& ch : name) {
    if (ch == '-') ch = '_';
  }
  return name;
}

}  // namespace pmwarden::testing
