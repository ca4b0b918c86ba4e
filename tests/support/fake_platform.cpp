#include "support/fake_platform.h"

#include <algorithm>
#include <memory>

#include "frame/frame.h"

namespace pmwarden::testing {

void applyChange(const FakeFileSystem::Change& change, FakeFileSystem::Files& files) {
  using Kind = FakeFileSystem::Change::Kind;
  switch (change.kind) {
    case Kind::Create:
      files[change.name].clear();
      return;
    case Kind::Remove:
      files.erase(change.name);
      return;
    case Kind::Cut:
    case Kind::Write: {
      // The data of a file whose creation was lost is lost with it.
      const auto found = files.find(change.name);
      if (found == files.end()) return;
      Bytes& content = found->second;
      if (change.kind == Kind::Cut) {
        content.resize(change.offset);
        return;
      }
      if (content.size() < change.offset + change.bytes.size()) {
        content.resize(change.offset + change.bytes.size());  // a hole reads as zeros
      }
      std::copy(change.bytes.begin(), change.bytes.end(),
                content.begin() + static_cast<std::ptrdiff_t>(change.offset));
      return;
    }
  }
}

int FakeFileSystem::count(RequestKind kind) const {
  return static_cast<int>(std::count_if(requests.begin(), requests.end(),
                                        [kind](const Request& r) { return r.kind == kind; }));
}

std::vector<uint16_t> FakeFileSystem::writeCounts() const {
  std::vector<uint16_t> counts;
  for (const Request& r : requests) {
    if (r.kind == RequestKind::Write) counts.push_back(r.count);
  }
  return counts;
}

bool FakeFileSystem::writesWentToReplacement() const {
  return std::any_of(requests.begin(), requests.end(),
                     [](const Request& r) { return r.toReplacement; });
}

void FakeFileSystem::makeEverythingDurable() {
  durable.clear();
  for (const auto& [name, file] : files) durable[name] = file.content;
  pending.clear();
}

void FakeFileSystem::note(Request request) {
  if (recordMoments) moments.push_back(Moment{durable, pending});
  requests.push_back(std::move(request));
}

std::optional<FileStatus> FakeFileSystem::injected(RequestKind kind) {
  const int nth = count(kind);
  for (const Failure& failure : failures_) {
    if (failure.kind == kind && failure.nth == nth) return failure.status;
  }
  return std::nullopt;
}

FileResult FakeFileSystem::openExisting(const char* name, Access access) {
  note({RequestKind::Open, name, 0, false});
  if (auto status = injected(RequestKind::Open)) return {*status, 0};
  auto found = files.find(name);
  if (found == files.end()) return {FileStatus::FileNotFound, 0};
  if (access == Access::Write && found->second.readOnly) return {FileStatus::AccessDenied, 0};
  return openHandle(name);
}

FileResult FakeFileSystem::openHandle(const std::string& name) {
  open_[nextHandle_] = OpenFile{name, 0};
  return {FileStatus::Ok, nextHandle_++};
}

FileResult FakeFileSystem::create(const char* name) {
  note({RequestKind::Create, name, 0, false});
  if (auto status = injected(RequestKind::Create)) return {*status, 0};
  files[name].content.clear();
  pending.push_back({Change::Kind::Create, name, 0, {}});
  return openHandle(name);
}

FileResult FakeFileSystem::read(FileHandle file, uint8_t* buffer, uint16_t capacity) {
  note({RequestKind::Read, "", capacity, false});
  if (auto status = injected(RequestKind::Read)) return {*status, 0};
  OpenFile& open = open_.at(file);
  const Bytes& content = files.at(open.name).content;
  const size_t count =
      std::min<size_t>(capacity, content.size() - std::min(open.position, content.size()));
  std::copy_n(content.begin() + static_cast<std::ptrdiff_t>(open.position), count, buffer);
  open.position += count;
  return {FileStatus::Ok, static_cast<uint16_t>(count)};
}

FileResult FakeFileSystem::write(FileHandle file, const uint8_t* bytes, uint16_t count) {
  note({RequestKind::Write, "", count, replacements_.count(file) != 0});
  if (auto status = injected(RequestKind::Write)) return {*status, 0};
  OpenFile& open = open_.at(file);
  Bytes& content = files.at(open.name).content;
  if (count == 0) {
    if (freeBytes && content.size() > open.position) *freeBytes += content.size() - open.position;
    content.resize(open.position);
    pending.push_back({Change::Kind::Cut, open.name, open.position, {}});
    return {FileStatus::Ok, 0};
  }
  size_t accepted = count;
  if (freeBytes) {
    const size_t end = open.position + count;
    const size_t growth = end > content.size() ? end - content.size() : 0;
    const size_t taken = std::min(growth, *freeBytes);
    accepted -= growth - taken;
    *freeBytes -= taken;
  }
  if (content.size() < open.position + accepted) content.resize(open.position + accepted);
  std::copy_n(bytes, accepted, content.begin() + static_cast<std::ptrdiff_t>(open.position));
  pending.push_back(
      {Change::Kind::Write, open.name, open.position, Bytes(bytes, bytes + accepted)});
  open.position += accepted;
  return {FileStatus::Ok, static_cast<uint16_t>(accepted)};
}

bool FakeFileSystem::roomInTheFile(FileHandle file, uint32_t& bytes) {
  bytes = static_cast<uint32_t>(files.at(open_.at(file).name).content.size());
  return roomKnown;
}

FileStatus FakeFileSystem::seek(FileHandle file, uint32_t position) {
  note({RequestKind::Seek, "", 0, false});
  if (auto status = injected(RequestKind::Seek)) return *status;
  open_.at(file).position = position;
  return FileStatus::Ok;
}

FileStatus FakeFileSystem::flush(FileHandle file) {
  note({RequestKind::Flush, "", 0, false});
  if (auto status = injected(RequestKind::Flush)) return *status;
  const std::string& name = open_.at(file).name;
  std::vector<Change> still;
  for (const Change& change : pending) {
    if (change.name == name) {
      applyChange(change, durable);
    } else {
      still.push_back(change);
    }
  }
  pending = std::move(still);
  return FileStatus::Ok;
}

FileStatus FakeFileSystem::close(FileHandle file) {
  note({RequestKind::Close, "", 0, false});
  if (events != nullptr) events->push_back("close");
  open_.erase(file);
  if (auto status = injected(RequestKind::Close)) return *status;
  return FileStatus::Ok;
}

FileResult FakeFileSystem::beginReplacement(FileHandle target) {
  note({RequestKind::Begin, "", 0, false});
  if (auto status = injected(RequestKind::Begin)) return {*status, 0};
  if (folderRefusesNewFiles) return {FileStatus::ReplacementUnavailable, 0};
  const std::string name = open_.at(target).name + "~" + std::to_string(nextHandle_);
  files[name] = File{};
  pending.push_back({Change::Kind::Create, name, 0, {}});
  const FileResult result = openHandle(name);
  replacements_[result.value] = open_.at(target).name;
  return result;
}

FileStatus FakeFileSystem::commitReplacement(FileHandle replacement, FileHandle target) {
  note({RequestKind::Commit, "", 0, false});
  open_.erase(target);
  const std::string name = open_.at(replacement).name;
  const std::string targetName = replacements_.at(replacement);
  open_.erase(replacement);
  replacements_.erase(replacement);
  if (auto status = injected(RequestKind::Commit)) {
    files.erase(name);
    pending.push_back({Change::Kind::Remove, name, 0, {}});
    return *status;
  }
  if (freeBytes) *freeBytes += files[targetName].content.size();
  files[targetName].content = files.at(name).content;
  files.erase(name);
  // Flushed, renamed and the folder flushed: durable as it is now.
  std::erase_if(pending, [&](const Change& change) { return change.name == name; });
  durable.erase(name);
  durable[targetName] = files[targetName].content;
  return FileStatus::Ok;
}

void FakeFileSystem::abandonReplacement(FileHandle replacement) {
  note({RequestKind::Abandon, "", 0, false});
  if (freeBytes) *freeBytes += files.at(open_.at(replacement).name).content.size();
  pending.push_back({Change::Kind::Remove, open_.at(replacement).name, 0, {}});
  files.erase(open_.at(replacement).name);
  open_.erase(replacement);
  replacements_.erase(replacement);
}

void FakeConsole::writeConsoleChar(char c) {
  if (onDot) onDot();
  output.push_back(c);
}

bool FakeConsole::isConsole(Stream stream) {
  events_.push_back(stream == Stream::Input ? "isConsole(input)" : "isConsole(output)");
  return stream == Stream::Input ? inputIsConsole : outputIsConsole;
}

bool FakeProcess::getBreakChecking() {
  events_.push_back("getBreakChecking");
  return breakChecking;
}

void FakeProcess::setBreakChecking(bool on) {
  events_.push_back(on ? "setBreakChecking(on)" : "setBreakChecking(off)");
  breakChecking = on;
}

void FakeProcess::exitProcess(uint8_t code) {
  events_.push_back("exit(" + std::to_string(code) + ")");
  throw ProcessExit{code};
}

RunResult runProgram(FakeHost& host) {
  auto frame = std::make_unique<Frame>(host.platform());
  try {
    frame->run();
  } catch (const ProcessExit& exit) {
    return RunResult{exit.code, host.console.output};
  }
}

}  // namespace pmwarden::testing
