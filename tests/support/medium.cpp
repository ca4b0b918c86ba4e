#include "support/medium.h"

#include <algorithm>

namespace pmwarden::testing {
namespace {

using Kind = Medium::Change::Kind;

bool isData(const Medium::Change& change) {
  return change.kind == Kind::Write || change.kind == Kind::Cut;
}

size_t roundedToClusters(size_t length) {
  return (length + Medium::kClusterBytes - 1) / Medium::kClusterBytes * Medium::kClusterBytes;
}

// A write or cut in FreeDOS's order: the data keeps what it held past the file's end.
void applyInClusters(const Medium::Change& change, Medium::State& state) {
  Bytes& data = state.data[change.file];
  size_t& length = state.lengths[change.file];
  size_t& clusters = state.clusters[change.file];
  if (change.kind == Kind::Cut) {
    length = change.offset;
    clusters = roundedToClusters(length);
    return;
  }
  const size_t end = change.offset + change.bytes.size();
  if (data.size() < end) data.resize(end, Medium::kStale);
  std::copy(change.bytes.begin(), change.bytes.end(),
            data.begin() + static_cast<std::ptrdiff_t>(change.offset));
  length = std::max(length, end);
  clusters = std::max(clusters, roundedToClusters(length));
}

void apply(const Medium::Change& change, Medium::State& state) {
  switch (change.kind) {
    case Kind::Create:
      state.names[change.name] = change.file;
      state.data[change.file];
      state.lengths[change.file] = 0;
      state.clusters[change.file] = 0;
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
      if (state.order == Medium::CommitOrder::FreeDos) {
        applyInClusters(change, state);
        return;
      }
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
    Bytes content = found == data.end() ? Bytes{} : found->second;
    if (order == CommitOrder::FreeDos) {
      content.resize(std::min(lengths.at(file), clusters.at(file)), kStale);
    }
    files[name] = content;
  }
  return files;
}

void Medium::start(const Files& files, CommitOrder order) {
  durable_ = State{};
  durable_.order = order;
  for (const auto& [name, content] : files) {
    durable_.names[name] = nextFile_;
    durable_.lengths[nextFile_] = content.size();
    durable_.clusters[nextFile_] = roundedToClusters(content.size());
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
  // FreeDOS writes the FAT of a cut at once.
  if (durable_.order == CommitOrder::FreeDos && change.kind == Kind::Cut &&
      durable_.clusters.count(change.file) != 0) {
    durable_.clusters[change.file] = roundedToClusters(change.offset);
  }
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
  const auto ofTheFile = [file](const Change& change) {
    return isData(change) && change.file == file;
  };
  if (durable_.order == CommitOrder::AllAtOnce) {
    makeDurable(ofTheFile);
    return;
  }
  pending_.erase(std::remove_if(pending_.begin(), pending_.end(), ofTheFile), pending_.end());
  durable_.lengths[file] = now_.lengths[file];
  noteMoment();
  durable_.data[file] = now_.data[file];
  noteMoment();
  durable_.clusters[file] = now_.clusters[file];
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

namespace {

// How many bytes from the start `state` has of `fresh`.
size_t newBytesAtTheStart(const Bytes& state, const Bytes& fresh) {
  return static_cast<size_t>(
      std::mismatch(state.begin(), state.end(), fresh.begin(), fresh.end()).first - state.begin());
}

// Whether `state` from `from` on holds the old bytes from `from` to `end`.
bool oldBytesFollow(const Bytes& state, size_t from, const Bytes& old, size_t end) {
  return end >= from && end <= old.size() && state.size() - from == end - from &&
         std::equal(state.begin() + static_cast<std::ptrdiff_t>(from), state.end(),
                    old.begin() + static_cast<std::ptrdiff_t>(from));
}

}  // namespace

bool isWhole(const Bytes& state, const Bytes& old, const Bytes& fresh, bool inPlace) {
  if (state == old || state == fresh) return true;
  if (!inPlace) return false;
  // If the new bytes end earlier than the most the state shares with them, the old bytes
  // after them equal the new ones up to there: the old bytes follow from there on too.
  const size_t shared = newBytesAtTheStart(state, fresh);
  // Cut first at the first changed byte, then written (the Linux host's copy into the file).
  const size_t unchanged = newBytesAtTheStart(old, fresh);
  if (shared == state.size() && shared >= unchanged) return true;
  // Written over the old bytes, the old end cut last (the channel's rewrite in place).
  if (oldBytesFollow(state, shared, old, old.size())) return true;
  if (fresh.size() < old.size() && oldBytesFollow(state, shared, old, old.size() - 1)) return true;
  return shared == state.size() && shared >= old.size();  // grown past the old end
}

bool isLeftByFreeDosOrder(const Bytes& state, const Bytes& old, const Bytes& fresh) {
  for (size_t stale = 1; stale <= state.size() && state[state.size() - stale] == Medium::kStale;
       ++stale) {
    const Bytes before(state.begin(), state.end() - static_cast<std::ptrdiff_t>(stale));
    if (isWhole(before, old, fresh, true)) return true;
  }
  const size_t end = state.size();
  return end % Medium::kClusterBytes == 0 && end > fresh.size() && end < old.size() &&
         newBytesAtTheStart(state, fresh) == fresh.size() &&
         oldBytesFollow(state, fresh.size(), old, end);
}

}  // namespace pmwarden::testing
