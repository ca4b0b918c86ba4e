#include "support/fake_platform.h"

#include <algorithm>
#include <memory>

#include "frame/frame.h"

namespace pmwarden::testing {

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

Medium::Files FakeFileSystem::contents() const {
  Medium::Files contents;
  for (const auto& [name, file] : files) contents[name] = file.content;
  return contents;
}

void FakeFileSystem::note(Request request) {
  if (recordMoments) medium.noteMoment();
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
  medium.change({Medium::Change::Kind::Create, name, 0, {}, {}});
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
    medium.change({Medium::Change::Kind::Cut, open.name, open.position, {}, {}});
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
  medium.change(
      {Medium::Change::Kind::Write, open.name, open.position, Bytes(bytes, bytes + accepted), {}});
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
  medium.flushFile(open_.at(file).name);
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
  medium.change({Medium::Change::Kind::Create, name, 0, {}, {}});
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
    medium.change({Medium::Change::Kind::Remove, name, 0, {}, {}});
    return *status;
  }
  if (freeBytes) *freeBytes += files[targetName].content.size();
  files[targetName].content = files.at(name).content;
  files.erase(name);
  // Flushed, renamed and the folder flushed: durable as it is now.
  medium.change({Medium::Change::Kind::Rename, name, 0, {}, targetName});
  medium.flushEverything();
  return FileStatus::Ok;
}

void FakeFileSystem::abandonReplacement(FileHandle replacement) {
  note({RequestKind::Abandon, "", 0, false});
  if (freeBytes) *freeBytes += files.at(open_.at(replacement).name).content.size();
  medium.change({Medium::Change::Kind::Remove, open_.at(replacement).name, 0, {}, {}});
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
