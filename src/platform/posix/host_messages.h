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
// The last line tellUser() wrote; empty before the first.
const std::string& lastToldLine();

// Writes `line` to the system log: syslog, facility auth, as "pmwarden" with the process id;
// any outcome of the writing is ignored.
void writeSystemLog(const std::string& line);

}  // namespace pmwarden
