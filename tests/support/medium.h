// A storage medium that keeps only what was flushed, for power-cut tests. It follows the model
// of file-system crash studies (ALICE, OSDI 2014): every change waits until a flush makes it
// durable, a flush of its file for its data (writes and cuts), a flush of the folder for the
// names (new files, renames, removals). A power cut keeps the durable state with any subset of
// the pending changes, applied in their order. Data belongs to a file, not to its name: a
// file flushed before the rename that names it keeps its content.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pmwarden::testing {

using Bytes = std::vector<uint8_t>;

class Medium {
 public:
  struct Change {
    enum class Kind { Write, Cut, Create, Rename, Remove } kind;
    std::string name;
    size_t offset = 0;    // a write's; a cut's new length
    Bytes bytes;          // a write's
    std::string newName;  // a rename's
    int file = 0;         // set by the medium: the file a name stood for when it was changed
  };
  // Files by name, as a program reads them.
  using Files = std::map<std::string, Bytes>;
  struct State {
    std::map<std::string, int> names;
    std::map<int, Bytes> data;
    Files files() const;
  };
  // What was durable and pending at one moment.
  struct Moment {
    State durable;
    std::vector<Change> pending;
  };

  // Takes `files` as durable, with nothing pending.
  void start(const Files& files);
  // A change made now to the file `name` (or to the name itself), as it stands now.
  void change(Change change);
  // The data changes of the file `name` now stands for become durable.
  void flushFile(const std::string& name);
  // The changes of names become durable.
  void flushFolder();
  // Everything becomes durable at once, as after a commit that flushed it all.
  void flushEverything();
  // Notes the present moment in `moments`.
  void noteMoment() { moments.push_back(Moment{durable_, pending_}); }
  std::vector<Moment> moments;

 private:
  template <typename Which>
  void makeDurable(Which which);
  State durable_;
  State now_;  // every change applied: what programs see
  std::vector<Change> pending_;
  int nextFile_ = 1;
};

// Every set of files a power cut at `moment` may leave. Every subset of the pending changes is
// tried while there are at most 10; beyond that (a long replacement, which nobody reads before
// its commit), every prefix of them and every prefix less one change.
std::vector<Medium::Files> afterAPowerCut(const Medium::Moment& moment);

// Whether `state` is the old bytes, the new ones, or (where the file is rewritten in place)
// the old bytes up to the first changed one followed by a part of the new ones.
bool isWhole(const Bytes& state, const Bytes& old, const Bytes& fresh, bool inPlace);

}  // namespace pmwarden::testing
