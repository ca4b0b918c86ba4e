/*
 * Speaks just enough of the X11 wire protocol to take a client through connection setup and answer
 * its keyboard requests, with one deviation chosen by the behaviour. The constructor binds a free
 * display in a short-lived thread, then starts a second thread that accepts clients and hands them
 * to serve() in turn. The byte builders make complete little-endian messages, and the socket
 * helpers move them. Waits for input last 50 ms at a time so that stopping_ is noticed; the
 * destructor sets it and joins before it closes the listener.
 */
#include "e2e/fake_x_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace pmwarden::e2e {
namespace {

using Bytes = std::vector<uint8_t>;

// Major opcodes of the X core protocol, the first byte of a request. A request with another opcode
// is read whole and gets no reply.
constexpr uint8_t kGetKeyboardMapping = 101;
constexpr uint8_t kQueryKeymap = 44;

// Low byte first, so 0x1234 goes out as 34 12, whatever byte order the client's setup request
// names.
void put16(Bytes& bytes, uint16_t value) {
  bytes.push_back(static_cast<uint8_t>(value));
  bytes.push_back(static_cast<uint8_t>(value >> 8));
}
void put32(Bytes& bytes, uint32_t value) {
  put16(bytes, static_cast<uint16_t>(value));
  put16(bytes, static_cast<uint16_t>(value >> 16));
}

// False once the client went away or the server is stopping.
bool readExactly(int fd, uint8_t* to, size_t size, const std::atomic<bool>& stopping) {
  while (size > 0) {
    pollfd readable{fd, POLLIN, 0};
    // A timeout and a failed poll both come here and are retried until the server stops. A hang-up
    // counts as readable, and the read below then returns 0.
    if (poll(&readable, 1, 50) != 1) {
      if (stopping) return false;
      continue;
    }
    const ssize_t got = read(fd, to, size);
    if (got <= 0) return false;
    to += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool sendAll(int fd, const Bytes& bytes) {
  // MSG_NOSIGNAL turns a write to a client that has gone into an error instead of a SIGPIPE, which
  // would end the test process. A short count is a failure too.
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Success, protocol 11.0, and `units` 4-byte words of the fixed part: keycodes 8 to 255, no
// screens, no formats.
Bytes setupReply(uint16_t units) {
  // The body is 32 bytes, 8 words, so `units` may be at most 8; with 1 only the release number
  // goes out.
  Bytes body;
  put32(body, 0);           // release
  put32(body, 0x00200000);  // resource id base
  put32(body, 0x001fffff);  // resource id mask
  put32(body, 0);           // motion buffer
  put16(body, 0);           // vendor length
  put16(body, 65535);       // longest request
  // Screens, formats, image byte order, bitmap bit order, scanline unit, scanline pad, lowest and
  // highest keycode.
  for (uint8_t byte : {0, 0, 0, 0, 32, 32, 8, 255}) body.push_back(byte);
  put32(body, 0);
  Bytes reply{1, 0};
  put16(reply, 11);
  put16(reply, 0);
  // The length field matches the bytes really sent, so a short reply is consistent in itself and
  // ends early without leaving the client waiting.
  put16(reply, units);
  reply.insert(reply.end(), body.begin(), body.begin() + units * 4);
  return reply;
}

// Control_L on keycode 37, nothing else.
Bytes keyboardMappingReply(uint16_t sequence) {
  // 255 - 8 + 1 keycodes with one keysym each, so the same number is the reply's length in words:
  // 32 + 248 * 4 = 1024 bytes.
  constexpr uint32_t kKeys = 248;
  Bytes reply{1, 1};
  put16(reply, sequence);
  put32(reply, kKeys);
  reply.resize(32);
  for (uint32_t key = 0; key < kKeys; ++key) put32(reply, key + 8 == 37 ? 0xffe3 : 0);
  return reply;
}

// Ctrl (keycode 37) held or not.
Bytes keymapReply(uint16_t sequence, bool whole, bool ctrl = false) {
  Bytes reply{1, 0};
  put16(reply, sequence);
  put32(reply, whole ? 2 : 0);
  // The 32-byte keymap starts at byte 8 and so ends at 40, two words past the basic 32 bytes. The
  // short form stops after 24 of its bytes and gives length 0.
  reply.resize(whole ? 40 : 32);
  // One bit per keycode: 37 / 8 = 4 and 37 % 8 = 5, so byte 12 gets 0x20.
  if (ctrl) reply[8 + 37 / 8] |= 1 << (37 % 8);
  return reply;
}

// A socket listening at `name` (its abstract name with `abstract`), or -1.
int listenAt(const std::string& name, bool abstract) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An abstract name starts with a zero byte, left by the zeroed address. Its length must stop at
  // the last character, since further zeros would belong to the name; a path counts its terminator
  // instead.
  const size_t offset = abstract ? 1 : 0;
  std::memcpy(address.sun_path + offset, name.data(), name.size());
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + name.size() +
                                           (abstract ? 0 : 1));
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 && listen(fd, 4) == 0) {
    return fd;
  }
  close(fd);
  return -1;
}

}  // namespace

FakeXServer::FakeXServer(Behaviour behaviour, Where where, uid_t owner)
    : behaviour_(behaviour), where_(where) {
  mkdir("/tmp/.X11-unix", 01777);
  // In a thread of its own, whose rights alone change (the system call, not the library's
  // call that changes every thread's).
  std::thread([&] {
    // Only the effective id changes. On failure the thread ends with listener_ still -1, which
    // listening() reports.
    if (owner != geteuid() && syscall(SYS_setresuid, -1, owner, -1) != 0) return;
    for (; number_ < 900 && listener_ < 0; ++number_) {
      const std::string name = "/tmp/.X11-unix/X" + std::to_string(number_);
      struct stat taken {};
      if (lstat(name.c_str(), &taken) == 0) continue;  // another display's
      listener_ = listenAt(name, where == Where::AbstractName);
      // Leaving by break skips the increment, so number_ still names the display that was bound.
      if (listener_ >= 0) break;
    }
  }).join();
  // The join above has ended the binding thread, so number_ and listener_ can be read without a
  // lock from here on.
  if (listener_ < 0) return;
  thread_ = std::thread([this] {
    while (!stopping_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (poll(&waiting, 1, 50) != 1) continue;
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      serve(client);
      close(client);
    }
  });
}

const char* nameOf(FakeXServer::Behaviour behaviour) {
  switch (behaviour) {
    case FakeXServer::Behaviour::ShortSetup:
      return "ShortSetup";
    case FakeXServer::Behaviour::ShortKeymapReply:
      return "ShortKeymapReply";
    case FakeXServer::Behaviour::RepliesButNeverReads:
      return "RepliesButNeverReads";
    case FakeXServer::Behaviour::FloodsEvents:
      return "FloodsEvents";
    case FakeXServer::Behaviour::AnswersLate:
      return "AnswersLate";
    case FakeXServer::Behaviour::StallsThenSaysCtrl:
      return "StallsThenSaysCtrl";
    case FakeXServer::Behaviour::Answers:
      return "Answers";
  }
  return "Unknown";
}

FakeXServer::~FakeXServer() {
  // The serving thread uses listener_, so it must have ended before the descriptor is closed. An
  // abstract name goes with its socket; a socket file has to be unlinked.
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ < 0) return;
  close(listener_);
  if (where_ == Where::SocketFile) unlink(("/tmp/.X11-unix/X" + std::to_string(number_)).c_str());
}

std::string FakeXServer::lastAuthorization() const {
  const std::lock_guard<std::mutex> hold(authorizationMutex_);
  return authorization_;
}

void FakeXServer::serve(int client) {
  uint8_t request[12];
  if (!readExactly(client, request, sizeof request, stopping_)) return;
  // Name and data are each padded to 4 bytes: an 18-byte name and 16 bytes of data make 20 + 16 =
  // 36. The stored authorization holds both, padding included.
  const size_t authBytes =
      ((request[6] | request[7] << 8) + 3u) / 4 * 4 + ((request[8] | request[9] << 8) + 3u) / 4 * 4;
  std::vector<uint8_t> auth(authBytes);
  ++clients_;
  if (!readExactly(client, auth.data(), auth.size(), stopping_)) return;
  {
    const std::lock_guard<std::mutex> hold(authorizationMutex_);
    authorization_.assign(auth.begin(), auth.end());
  }
  if (!sendAll(client, setupReply(behaviour_ == Behaviour::ShortSetup ? 1 : 8))) return;
  if (behaviour_ == Behaviour::RepliesButNeverReads) {
    // The replies pmwarden's requests will get, one a millisecond, none of them read.
    sendAll(client, keyboardMappingReply(1));
    // Sequence 1 went to the keyboard mapping, so keymap replies count from 2. Polling for room
    // first lets the loop notice stopping_ once the client's side is full.
    for (uint16_t sequence = 2; !stopping_; ++sequence) {
      pollfd writable{client, POLLOUT, 0};
      if (poll(&writable, 1, 50) == 1 && !sendAll(client, keymapReply(sequence, true))) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return;
  }
  int keymapRequests = 0;
  // Clients number their requests from 1 and match replies by the low 16 bits, so this counter
  // advances for requests without a reply too and wraps as theirs does.
  for (uint16_t sequence = 1; !stopping_; ++sequence) {
    uint8_t header[4];
    if (!readExactly(client, header, sizeof header, stopping_)) return;
    // The length counts 4-byte words including this header: 2 leaves 4 bytes to read, 1 leaves
    // none.
    std::vector<uint8_t> rest((header[2] | header[3] << 8) * 4u - 4u);
    if (!readExactly(client, rest.data(), rest.size(), stopping_)) return;
    Bytes reply;
    if (header[0] == kGetKeyboardMapping) reply = keyboardMappingReply(sequence);
    if (header[0] == kQueryKeymap) {
      reply = keymapReply(sequence, behaviour_ != Behaviour::ShortKeymapReply);
    }
    if (behaviour_ == Behaviour::FloodsEvents) {
      // A thousand KeyPress events before each reply.
      Bytes events;
      for (int i = 0; i < 1000; ++i) {
        Bytes event{2, 37};
        // An event carries the number of the last request handled before it, hence one less than
        // the reply that follows.
        put16(event, static_cast<uint16_t>(sequence - 1));
        event.resize(32);
        events.insert(events.end(), event.begin(), event.end());
      }
      if (!sendAll(client, events)) return;
    }
    if (behaviour_ == Behaviour::AnswersLate && header[0] == kQueryKeymap) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The count comes last in the condition, so only keymap requests under this behaviour advance
    // it. It starts afresh for each client; the third request is answered at once again, without
    // Ctrl.
    if (behaviour_ == Behaviour::StallsThenSaysCtrl && header[0] == kQueryKeymap &&
        ++keymapRequests == 2) {
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      reply = keymapReply(sequence, true, true);
    }
    if (!reply.empty() && !sendAll(client, reply)) return;
  }
}

}  // namespace pmwarden::e2e
