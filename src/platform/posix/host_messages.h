// The lines the POSIX host writes on standard error, apart from the failure report.
#pragma once

#include <string>
#include <string_view>

namespace pmwarden {

// `text` as one printable line: bytes 20h to 7Eh stay, a backslash and every other byte become
// escapes (\\, \n, \t, \xHH).
std::string printable(std::string_view text);

// A path as a line names it: as it is when it holds only letters, digits and "/._-+,:@%";
// else quoted for a POSIX shell, as `ls --quoting-style=shell-escape` would, in '…' with
// each ' as '\'' and every byte outside 20h to 7Eh in $'…' as an escape (\n, \t, \ooo).
// So nothing in a name (": locked", a line end) can pass for the words around it, and the
// text pasted into a shell names the same file.
std::string shellQuoted(std::string_view path);

// Writes "pmwarden: ", `line` and a line end to standard error; never fails, and never waits
// long (see writeOut).
void tellUser(const std::string& line);
// The last line tellUser() wrote; empty before the first.
const std::string& lastToldLine();

// Writes `line` to the system log: syslog, facility auth, as "pmwarden" with the process id;
// any outcome of the writing is ignored.
void writeSystemLog(const std::string& line);

}  // namespace pmwarden
