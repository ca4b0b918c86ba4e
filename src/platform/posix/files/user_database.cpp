/*
 * Answers questions about users and groups from the account files themselves, without the C
 * library's lookup functions. A file is read whole, cut into lines and then into fields, and
 * turned into typed entries, with a flag for NIS lines. Each public query reads its files anew and
 * keeps nothing, so two queries may see different states of a file. An unreadable file stays
 * distinct from an empty one up to the query, which decides what it means there.
 */
#include "platform/posix/files/user_database.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "platform/posix/posix_calls.h"

namespace pmwarden {
namespace {

// Far more than any account file holds; a file past this counts as one that cannot be read.
constexpr size_t kMostBytes = 16u << 20;

// The whole text of a file, read in one pass; nothing when it cannot be read.
std::optional<std::string> wholeFile(const std::string& path) {
  const UniqueFd file(retryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!file.valid()) return std::nullopt;
  std::string text;
  char block[64 * 1024];
  for (;;) {
    const ssize_t got = retryOnEintr([&] { return ::read(file.get(), block, sizeof block); });
    // The sign is tested before the cast, since a negative count would become a huge size; the
    // bound is tested before the piece is added, so the text never exceeds it.
    if (got < 0 || text.size() + static_cast<size_t>(got) > kMostBytes) return std::nullopt;
    if (got == 0) return text;
    text.append(block, static_cast<size_t>(got));
  }
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    // A last line without a newline ends at the end of the text. A text that ends in a newline
    // yields no empty line after it.
    const size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The lines of an account file, each split at its colons; blank lines and comments left out,
// as the C library leaves them out.
std::vector<std::vector<std::string>> entriesOf(const std::string& text) {
  std::vector<std::vector<std::string>> entries;
  for (std::string line : linesOf(text)) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    line.erase(0, start);
    std::vector<std::string> fields;
    for (size_t from = 0;;) {
      const size_t colon = line.find(':', from);
      // At the last field no colon is found and the oversized count is clipped to the rest of the
      // line. Empty fields are kept, so positions hold: "a::5" gives "a", "" and "5".
      fields.push_back(line.substr(from, colon - from));
      if (colon == std::string::npos) break;
      from = colon + 1;
    }
    entries.push_back(std::move(fields));
  }
  return entries;
}

// An NIS line of the files' compat syntax, which stands for accounts kept elsewhere.
bool isNisLine(const std::vector<std::string>& fields) {
  // The first field can be read without a check because entriesOf() puts at least one field,
  // possibly empty, into each entry.
  return !fields[0].empty() && (fields[0][0] == '+' || fields[0][0] == '-');
}

// A user or group id as the files write it: decimal digits alone.
std::optional<uint32_t> idOf(const std::string& field) {
  // Ten digits are enough for the largest id, 4294967295, and keep stoull from overflowing.
  // 4294967296 passes this test and is refused by the comparison below.
  if (field.empty() || field.size() > 10 ||
      field.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const unsigned long long id = std::stoull(field);
  if (id > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(id);
}

struct Users {
  std::vector<UserEntry> entries;  // without NIS lines or malformed ones
  bool nisLines = false;
};

struct Groups {
  std::vector<GroupEntry> entries;
  bool nisLines = false;
};

// name:password:uid:gid:...
std::optional<Users> usersIn(const std::string& path) {
  const std::optional<std::string> text = wholeFile(path);
  if (!text) return std::nullopt;
  Users users;
  for (const std::vector<std::string>& fields : entriesOf(*text)) {
    // This comes before the count of fields, because an NIS line may be a lone "+" and would
    // otherwise be dropped as malformed without setting the flag.
    if (isNisLine(fields)) {
      users.nisLines = true;
      continue;
    }
    if (fields.size() < 4) continue;
    const std::optional<uint32_t> uid = idOf(fields[2]);
    const std::optional<uint32_t> gid = idOf(fields[3]);
    if (uid && gid) users.entries.push_back(UserEntry{*uid, *gid, fields[0]});
  }
  return users;
}

// name:password:gid:member,member,...
std::optional<Groups> groupsIn(const std::string& path) {
  const std::optional<std::string> text = wholeFile(path);
  if (!text) return std::nullopt;
  Groups groups;
  for (const std::vector<std::string>& fields : entriesOf(*text)) {
    if (isNisLine(fields)) {
      groups.nisLines = true;
      continue;
    }
    if (fields.size() < 3) continue;
    const std::optional<uint32_t> gid = idOf(fields[2]);
    if (!gid) continue;
    GroupEntry entry{*gid, fields[0], {}};
    const std::string members = fields.size() > 3 ? fields[3] : "";
    for (size_t from = 0; from < members.size();) {
      const size_t comma = std::min(members.find(',', from), members.size());
      // Empty names are skipped: "ann,,bob," gives ann and bob.
      if (comma > from) entry.members.push_back(members.substr(from, comma - from));
      from = comma + 1;
    }
    groups.entries.push_back(std::move(entry));
  }
  return groups;
}

}  // namespace

std::optional<UserEntry> UserDatabase::findUser(uid_t uid) const {
  const std::optional<Users> users = usersIn(passwdFile);
  if (!users) return std::nullopt;
  // The first entry in file order wins where several share an id. A caller cannot tell an unknown
  // id from an unreadable file: both give nothing.
  for (const UserEntry& entry : users->entries) {
    if (entry.uid == uid) return entry;
  }
  return std::nullopt;
}

std::optional<GroupEntry> UserDatabase::findGroup(gid_t gid) const {
  const std::optional<Groups> groups = groupsIn(groupFile);
  if (!groups) return std::nullopt;
  for (const GroupEntry& entry : groups->entries) {
    if (entry.gid == gid) return entry;
  }
  return std::nullopt;
}

// Goes through the sources after the colon and accepts only "files" and "systemd"; actions in
// brackets are passed over. "passwd: files [NOTFOUND=return] systemd" is local, while "passwd:
// files sss" fails at its last word. A line that names no source counts as local, one without a
// colon does not.
bool nsswitchLineIsLocal(const std::string& line) {
  size_t at = line.find(':');
  if (at == std::string::npos) return false;
  bool inAction = false;
  std::string word;
  for (++at; at <= line.size(); ++at) {
    // The loop runs one step past the end and sees a blank there, so that the last word is tested
    // like the others.
    const char c = at < line.size() ? line[at] : ' ';
    if (c == '[') inAction = true;
    if (inAction) {
      if (c == ']') inAction = false;
      continue;
    }
    if (c == ' ' || c == '\t') {
      if (!word.empty() && word != "files" && word != "systemd") return false;
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  return true;
}

bool UserDatabase::accountsAreAllLocal() const {
  // Without the file the C library reads the files alone.
  for (std::string line : linesOf(wholeFile(nsswitchFile).value_or(""))) {
    // The rest of the line from a "#" on is dropped first, so that a source named only in a
    // comment does not count.
    line.erase(std::min(line.find('#'), line.size()));
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    line.erase(0, start);
    const bool accounts = line.rfind("passwd:", 0) == 0 || line.rfind("group:", 0) == 0;
    if (accounts && !nsswitchLineIsLocal(line)) return false;
  }
  // Local sources are not enough: both files must also be readable and free of NIS lines, which
  // bring in accounts these files do not list.
  const std::optional<Users> users = usersIn(passwdFile);
  const std::optional<Groups> groups = groupsIn(groupFile);
  return users && groups && !users->nisLines && !groups->nisLines;
}

bool UserDatabase::groupIsPrimaryOfAnother(gid_t group, uid_t except) const {
  const std::optional<Users> users = usersIn(passwdFile);
  // With the users unknown, the group is reported as shared, so a caller never takes it for a
  // private one by mistake.
  if (!users) return true;
  return std::any_of(users->entries.begin(), users->entries.end(), [&](const UserEntry& entry) {
    return entry.group == group && entry.uid != except;
  });
}

// The primary group comes first and is there even when the group file cannot be read and the
// result is false. Whatever the vector held before is discarded.
bool UserDatabase::groupsOf(const std::string& name, gid_t primary,
                            std::vector<gid_t>& groups) const {
  groups.assign(1, primary);
  const std::optional<Groups> all = groupsIn(groupFile);
  if (!all) return false;
  for (const GroupEntry& entry : all->entries) {
    const bool member =
        std::find(entry.members.begin(), entry.members.end(), name) != entry.members.end();
    // Several lines may carry the same id, and the user may also be listed as a member of the
    // primary group; each id is added once.
    if (member && std::find(groups.begin(), groups.end(), entry.gid) == groups.end()) {
      groups.push_back(entry.gid);
    }
  }
  return true;
}

}  // namespace pmwarden
