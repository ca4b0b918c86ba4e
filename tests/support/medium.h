// A storage medium that keeps only what was flushed, for power-cut tests. It follows the model
// of file-system crash studies (ALICE, OSDI 2014): every change waits until a flush makes it
// durable, a flush of its file for its data (writes and cuts), a flush of the folder for the
// names (new files, renames, removals). A power cut keeps the durable state with any subset of
// the pending changes, applied in their order. Data belongs to a file, not to its name: a
// file flushed before the rename that names it keeps its content.
//
// In FreeDOS's order (as measured on FreeDOS 2040 and 2042 with a raw FAT12 image), a file's
// length (its folder entry), its data and its clusters (the FAT) are three things on the disk:
// a commit writes the folder entry first, then the data, then the FAT, and a power cut may come
// between them; a cut (a write of 0 bytes) frees the clusters past the new end at once and
// writes the new length at the next commit. The file then reads as its length says, but no
// further than its clusters reach (as fsck.fat mends it), and where its data was never written
// it reads what the disk held: the old bytes of a cluster freed and taken again, or kStale.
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
  enum class CommitOrder { AllAtOnce, FreeDos };
  static constexpr size_t kClusterBytes = 512;
  static constexpr uint8_t kStale = 0x1A;  // what a cluster holds that was never written

  struct State {
    CommitOrder order = CommitOrder::AllAtOnce;
    std::map<std::string, int> names;
    std::map<int, Bytes> data;       // FreeDOS's order: what the file's clusters ever held
    std::map<int, size_t> lengths;   // FreeDOS's order: the folder entries
    std::map<int, size_t> clusters;  // FreeDOS's order: the bytes the FAT gives each file
    Files files() const;
  };
  // What was durable and pending at one moment.
  struct Moment {
    State durable;
    std::vector<Change> pending;
  };

  // Takes `files` as durable, with nothing pending. In FreeDOS's order, a flush of a file notes
  // the moments between its three writes too.
  void start(const Files& files, CommitOrder order = CommitOrder::AllAtOnce);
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
// Whether `state` is the old bytes, the new ones, or, where the file is rewritten in place, a
// part of the new ones from their start, either no shorter than what old and new share (the
// old content cut off at the first changed byte, then the new written: the Linux host's copy
// into a file that takes no rename) or followed by the old bytes from there on to the old end,
// or one byte short of it where the new content is shorter (the new written over the old, the
// old end cut off last: the channel's rewrite in place).
bool isWhole(const Bytes& state, const Bytes& old, const Bytes& fresh, bool inPlace);

// The states of a rewrite in place that FreeDOS's order within one commit leaves, besides the
// whole ones: a whole state followed by stale bytes (the length of a write that makes the file
// longer committed before its data); and the new content followed by a part of the old bytes
// after it, up to the end of a cluster (the cut's FAT written before its length).
bool isLeftByFreeDosOrder(const Bytes& state, const Bytes& old, const Bytes& fresh);

}  // namespace pmwarden::testing
