#include "support/medium.h"

#include <algorithm>

namespace pmwarden::testing {
namespace {

using Kind = Medium::Change::Kind;

bool isData(const Medium::Change& change) {
  return change.kind == Kind::Write || change.kind == Kind::Cut;
}

void apply(const Medium::Change& change, Medium::State& state) {
  switch (change.kind) {
    case Kind::Create:
      state.names[change.name] = change.file;
      state.data[change.file];
      return;
    case Kind::Remove:
      state.names.erase(change.name);
      return;
    case Kind::Rename: {
      const auto found = state.names.find(change.name);
      if (found == state.names.end()) return;
      const int file = found->second;
      state.names.erase(found);
      state.names[change.newName] = file;
      return;
    }
    case Kind::Cut:
    case Kind::Write: {
      Bytes& content = state.data[change.file];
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

}  // namespace

Medium::Files Medium::State::files() const {
  Files files;
  for (const auto& [name, file] : names) {
    const auto found = data.find(file);
    files[name] = found == data.end() ? Bytes{} : found->second;
  }
  return files;
}

void Medium::start(const Files& files) {
  durable_ = State{};
  for (const auto& [name, content] : files) {
    durable_.names[name] = nextFile_;
    durable_.data[nextFile_++] = content;
  }
  now_ = durable_;
  pending_.clear();
  moments.clear();
}

void Medium::change(Change change) {
  if (change.kind == Kind::Create) {
    change.file = nextFile_++;
  } else {
    const auto found = now_.names.find(change.name);
    if (found == now_.names.end()) return;  // no such file: nothing changes
    change.file = found->second;
  }
  apply(change, now_);
  pending_.push_back(std::move(change));
}

template <typename Which>
void Medium::makeDurable(Which which) {
  std::vector<Change> still;
  for (Change& change : pending_) {
    if (which(change)) {
      apply(change, durable_);
    } else {
      still.push_back(std::move(change));
    }
  }
  pending_ = std::move(still);
}

void Medium::flushFile(const std::string& name) {
  const auto found = now_.names.find(name);
  if (found == now_.names.end()) return;
  const int file = found->second;
  makeDurable([file](const Change& change) { return isData(change) && change.file == file; });
}

void Medium::flushFolder() {
  makeDurable([](const Change& change) { return !isData(change); });
}

void Medium::flushEverything() {
  makeDurable([](const Change&) { return true; });
}

std::vector<Medium::Files> afterAPowerCut(const Medium::Moment& moment) {
  const size_t count = moment.pending.size();
  std::vector<std::vector<bool>> subsets;
  if (count <= 10) {
    for (uint32_t mask = 0; mask < (1u << count); ++mask) {
      std::vector<bool> kept(count);
      for (size_t i = 0; i < count; ++i) kept[i] = ((mask >> i) & 1) != 0;
      subsets.push_back(kept);
    }
  } else {
    for (size_t length = 0; length <= count; ++length) {
      std::vector<bool> prefix(count, false);
      std::fill_n(prefix.begin(), length, true);
      subsets.push_back(prefix);
      for (size_t dropped = 0; dropped < length; ++dropped) {
        std::vector<bool> less = prefix;
        less[dropped] = false;
        subsets.push_back(less);
      }
    }
  }
  std::vector<Medium::Files> states;
  for (const std::vector<bool>& kept : subsets) {
    Medium::State state = moment.durable;
    for (size_t i = 0; i < count; ++i) {
      if (kept[i]) apply(moment.pending[i], state);
    }
    states.push_back(state.files());
  }
  return states;
}

bool isWhole(const Bytes& state, const Bytes& old, const Bytes& fresh, bool inPlace) {
  if (state == old || state == fresh) return true;
  if (!inPlace) return false;
  const size_t kept = static_cast<size_t>(
      std::mismatch(old.begin(), old.end(), fresh.begin(), fresh.end()).first - old.begin());
  const auto keptEnd = static_cast<std::ptrdiff_t>(kept);
  return state.size() >= kept && state.size() <= fresh.size() &&
         std::equal(state.begin(), state.begin() + keptEnd, old.begin()) &&
         std::equal(state.begin() + keptEnd, state.end(), fresh.begin() + keptEnd);
}

}  // namespace pmwarden::testing
