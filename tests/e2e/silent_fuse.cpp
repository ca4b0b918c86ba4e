/*
 * Mounts a tiny FUSE drive whose files can be found and opened but whose reads hang. The
 * constructor opens /dev/fuse, mounts with that descriptor and forks; the child drops to the
 * owner's ids and loops in serve(). There answer() picks a reply by opcode, looking things up in
 * kNodes, and reply() writes it back. A read gets no reply, so its caller stays blocked until
 * letGo() or the destructor kills the child.
 */
#include "e2e/silent_fuse.h"

#include <fcntl.h>
#include <linux/fuse.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace pmwarden::e2e {
namespace {

struct Node {
  uint64_t id;
  uint64_t parent;
  const char* name;
  mode_t mode;
};

// The drive, WINDOWS, PROGMAN.INI in it, and KEYS beside WINDOWS.
constexpr Node kNodes[] = {{FUSE_ROOT_ID, 0, "", S_IFDIR | 0755},
                           {2, FUSE_ROOT_ID, "WINDOWS", S_IFDIR | 0755},
                           {3, 2, "PROGMAN.INI", S_IFREG | 0644},
                           {4, FUSE_ROOT_ID, "KEYS", S_IFREG | 0644}};
// Reported for both files. With a size of 0 a read could end at once as end of file and never
// reach the daemon.
constexpr uint64_t kFileBytes = 9;

const Node* nodeOf(uint64_t id) {
  for (const Node& node : kNodes) {
    if (node.id == id) return &node;
  }
  return nullptr;
}

fuse_attr attributesOf(const Node& node, uid_t owner) {
  fuse_attr attr{};
  attr.ino = node.id;
  attr.mode = node.mode;
  attr.nlink = S_ISDIR(node.mode) ? 2 : 1;
  attr.size = S_ISDIR(node.mode) ? 0 : kFileBytes;
  attr.uid = owner;
  attr.gid = owner;
  attr.blksize = 4096;
  return attr;
}

class Daemon {
 public:
  Daemon(int fd, uid_t owner) : fd_(fd), owner_(owner) {}

  [[noreturn]] void serve() {
    std::vector<char> request(FUSE_MIN_READ_BUFFER + (1 << 20));
    for (;;) {
      const ssize_t got = read(fd_, request.data(), request.size());
      // ENOENT here means the request was aborted before it was handed over, so the next one is
      // read.
      if (got < 0 && (errno == EINTR || errno == ENOENT)) continue;
      // The cast keeps the comparison signed: as an unsigned value, a failed read's -1 would pass
      // for a huge length.
      if (got < static_cast<ssize_t>(sizeof(fuse_in_header))) _exit(0);  // unmounted
      answer(*reinterpret_cast<const fuse_in_header*>(request.data()),
             request.data() + sizeof(fuse_in_header));
    }
  }

 private:
  void reply(const fuse_in_header& in, int error, const void* body = nullptr, size_t size = 0) {
    fuse_out_header out{};
    // The length counts the header too: a 104-byte attribute body after the 16-byte header gives
    // 120. The error goes out negated, and unique tells the kernel which request this answers.
    out.len = static_cast<uint32_t>(sizeof out + size);
    out.error = -error;
    out.unique = in.unique;
    std::string bytes(reinterpret_cast<const char*>(&out), sizeof out);
    if (body != nullptr) bytes.append(static_cast<const char*>(body), size);
    (void)!write(fd_, bytes.data(), bytes.size());
  }

  template <typename Body>
  void replyWith(const fuse_in_header& in, const Body& body) {
    reply(in, 0, &body, sizeof body);
  }

  void answer(const fuse_in_header& in, const char* body) {
    const Node* node = nodeOf(in.nodeid);
    switch (in.opcode) {
      case FUSE_INIT: {
        fuse_init_out init{};
        init.major = FUSE_KERNEL_VERSION;
        init.minor = FUSE_KERNEL_MINOR_VERSION;
        init.max_write = 4096;
        init.max_background = 16;
        init.congestion_threshold = 12;
        init.time_gran = 1;
        replyWith(in, init);
        return;
      }
      // The body is the NUL-terminated name and nodeid the folder searched: "KEYS" in the root
      // finds node 4. The validity times stay zero, so the kernel does not rely on a cached entry.
      case FUSE_LOOKUP:
        for (const Node& child : kNodes) {
          if (child.parent == in.nodeid && std::strcmp(child.name, body) == 0) {
            fuse_entry_out entry{};
            entry.nodeid = child.id;
            entry.attr = attributesOf(child, owner_);
            replyWith(in, entry);
            return;
          }
        }
        reply(in, ENOENT);
        return;
      case FUSE_GETATTR: {
        if (node == nullptr) return reply(in, ENOENT);
        fuse_attr_out attr{};
        attr.attr = attributesOf(*node, owner_);
        replyWith(in, attr);
        return;
      }
      case FUSE_OPEN:
      case FUSE_OPENDIR:
        replyWith(in, fuse_open_out{});
        return;
      case FUSE_READDIR:
        readFolder(in, *reinterpret_cast<const fuse_read_in*>(body));
        return;
      case FUSE_STATFS:
        replyWith(in, fuse_statfs_out{});
        return;
      case FUSE_RELEASE:
      case FUSE_RELEASEDIR:
      case FUSE_FLUSH:
        reply(in, 0);
        return;
      case FUSE_READ:       // taken, and never answered
      case FUSE_INTERRUPT:  // nor is the kernel's wish to give the read up
      // The protocol defines no reply to either forget.
      case FUSE_FORGET:
      case FUSE_BATCH_FORGET:
        return;
      default:
        reply(in, ENOSYS);
    }
  }

  // An entry's off is its 1-based place among the folder's children, and the kernel sends back the
  // last one it took. The root lists WINDOWS as 1 and KEYS as 2; asked again from 2, it gets an
  // empty body, which means the end.
  void readFolder(const fuse_in_header& in, const fuse_read_in& asked) {
    std::string entries;
    uint64_t offset = 0;
    for (const Node& child : kNodes) {
      if (child.parent != in.nodeid || ++offset <= asked.offset) continue;
      const size_t length = std::strlen(child.name);
      // Entries are zero-padded to 8 bytes: "PROGMAN.INI" takes 24 + 11 = 35, so 40.
      std::string entry(FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + length), '\0');
      auto* dirent = reinterpret_cast<fuse_dirent*>(entry.data());
      dirent->ino = child.id;
      dirent->off = offset;
      dirent->namelen = static_cast<uint32_t>(length);
      // The file type bits shifted down give the DT_ values: 040000 becomes 4, a folder, and
      // 0100000 becomes 8, a regular file.
      dirent->type = (child.mode & S_IFMT) >> 12;
      std::memcpy(dirent->name, child.name, length);
      // An entry that does not fit is left whole for the next request.
      if (entries.size() + entry.size() > asked.size) break;
      entries += entry;
    }
    reply(in, 0, entries.data(), entries.size());
  }

  int fd_;
  uid_t owner_;
};

}  // namespace

SilentFuse::SilentFuse(const std::filesystem::path& point, uid_t owner) : point_(point) {
  const int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  const std::string options = "fd=" + std::to_string(fd) +
                              ",rootmode=40000,user_id=" + std::to_string(owner) +
                              ",group_id=" + std::to_string(owner) + ",allow_other";
  if (mount("silent", point.c_str(), "fuse.silent", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    close(fd);
    return;
  }
  daemon_ = fork();
  if (daemon_ == 0) {
    // The group goes first, since setgid would fail once root is given up.
    if (setgid(owner) != 0 || setuid(owner) != 0) _exit(2);
    Daemon(fd, owner).serve();
  }
  // The child must hold the only descriptor: a copy left open here would keep the connection alive
  // after the child's death, and blocked readers with it.
  close(fd);
  if (daemon_ < 0) umount2(point.c_str(), MNT_DETACH);
}

void SilentFuse::letGo() {
  if (daemon_ <= 0) return;
  kill(daemon_, SIGKILL);
  waitpid(daemon_, nullptr, 0);
  // Zero means ended but still mounted, unlike -1, so the destructor still unmounts and a second
  // call does nothing.
  daemon_ = 0;
}

SilentFuse::~SilentFuse() {
  const bool wasMounted = daemon_ >= 0;
  letGo();
  if (wasMounted) umount2(point_.c_str(), MNT_DETACH);
}

}  // namespace pmwarden::e2e
