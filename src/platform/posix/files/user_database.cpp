#include "platform/posix/files/user_database.h"

#include <grp.h>
#include <pwd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace pmwarden {
namespace {

struct CloseFile {
  void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, CloseFile>;

File openDatabase(const std::string& path) {
  return File(std::fopen(path.c_str(), "re"));
}

// An NIS line of the files' compat syntax, which stands for accounts kept elsewhere.
bool isNisLine(const char* name) {
  return name[0] == '+' || name[0] == '-';
}

bool hasNisLines(const std::string& path, bool users) {
  const File file = openDatabase(path);
  if (!file) return true;
  if (users) {
    while (const passwd* entry = fgetpwent(file.get())) {
      if (isNisLine(entry->pw_name)) return true;
    }
  } else {
    while (const group* entry = fgetgrent(file.get())) {
      if (isNisLine(entry->gr_name)) return true;
    }
  }
  return false;
}

GroupEntry groupEntryOf(const group& entry) {
  GroupEntry found{entry.gr_gid, entry.gr_name, {}};
  for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
    found.members.emplace_back(*member);
  }
  return found;
}

}  // namespace

std::optional<UserEntry> UserDatabase::findUser(uid_t uid) const {
  const File file = openDatabase(passwdFile);
  if (!file) return std::nullopt;
  while (const passwd* entry = fgetpwent(file.get())) {
    if (isNisLine(entry->pw_name)) continue;
    if (entry->pw_uid == uid) return UserEntry{entry->pw_uid, entry->pw_gid, entry->pw_name};
  }
  return std::nullopt;
}

std::optional<GroupEntry> UserDatabase::findGroup(gid_t gid) const {
  const File file = openDatabase(groupFile);
  if (!file) return std::nullopt;
  while (const group* entry = fgetgrent(file.get())) {
    if (isNisLine(entry->gr_name)) continue;
    if (entry->gr_gid == gid) return groupEntryOf(*entry);
  }
  return std::nullopt;
}

bool nsswitchLineIsLocal(const std::string& line) {
  size_t at = line.find(':');
  if (at == std::string::npos) return false;
  bool inAction = false;
  std::string word;
  for (++at; at <= line.size(); ++at) {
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
  if (const File file = openDatabase(nsswitchFile)) {
    char text[1024];
    while (std::fgets(text, sizeof text, file.get()) != nullptr) {
      std::string line = text;
      line.erase(std::min(line.find('#'), line.find('\n')));
      const size_t start = line.find_first_not_of(" \t");
      if (start == std::string::npos) continue;
      line.erase(0, start);
      const bool accounts = line.rfind("passwd:", 0) == 0 || line.rfind("group:", 0) == 0;
      if (accounts && !nsswitchLineIsLocal(line)) return false;
    }
  }
  return !hasNisLines(passwdFile, true) && !hasNisLines(groupFile, false);
}

bool UserDatabase::groupIsPrimaryOfAnother(gid_t group, uid_t except) const {
  const File file = openDatabase(passwdFile);
  if (!file) return true;
  while (const passwd* entry = fgetpwent(file.get())) {
    if (isNisLine(entry->pw_name)) continue;
    if (entry->pw_gid == group && entry->pw_uid != except) return true;
  }
  return false;
}

bool UserDatabase::groupsOf(const std::string& name, gid_t primary,
                            std::vector<gid_t>& groups) const {
  groups.assign(1, primary);
  const File file = openDatabase(groupFile);
  if (!file) return false;
  while (const group* entry = fgetgrent(file.get())) {
    if (isNisLine(entry->gr_name)) continue;
    const GroupEntry found = groupEntryOf(*entry);
    const bool member =
        std::find(found.members.begin(), found.members.end(), name) != found.members.end();
    if (member && std::find(groups.begin(), groups.end(), found.gid) == groups.end()) {
      groups.push_back(found.gid);
    }
  }
  return true;
}

}  // namespace pmwarden
