// The lines the POSIX host writes on standard error, apart from the failure report.
#pragma once

#include <string>
#include <string_view>

namespace pmwarden {

// `text` as one printable line: bytes 20h to 7Eh stay, a backslash and every other byte become
// escapes (\\, \n, \t, \xHH).
std::string printable(std::string_view text);

// Writes "pmwarden: ", `line` and a line end to standard error; never fails, and never waits
// long (see writeOut).
void tellUser(const std::string& line);

}  // namespace pmwarden
