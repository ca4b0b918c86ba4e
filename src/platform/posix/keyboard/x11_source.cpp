// The pressed keys of an X server, through libxcb. Only displays that need no host name
// lookup are used: a local one over its Unix socket, or TCP to a numeric or loopback address
// (the form `ssh -X` sets); any other display counts as absent.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/posix/keyboard/x11_authority.h"
#include "platform/posix/keyboard/x11_source.h"
#include "platform/posix/monotonic_clock.h"
#include "platform/posix/posix_calls.h"

namespace pmwarden {
namespace {

// How long the server may take to accept the connection, to take any one request, and to
// answer it.
constexpr int kServerAnswerMs = 200;

// Where DISPLAY says the server listens.
struct DisplayAddress {
  enum class Kind { Local, Inet4, Inet6 } kind = Kind::Local;
  in_addr v4{};   // Inet4
  in6_addr v6{};  // Inet6
  int number = 0;

  // This machine: the local socket or a loopback address.
  bool onThisMachine() const {
    return kind == Kind::Local || (kind == Kind::Inet4 && v4.s_addr == htonl(INADDR_LOOPBACK)) ||
           (kind == Kind::Inet6 && IN6_IS_ADDR_LOOPBACK(&v6));
  }
};

// DISPLAY is [protocol/][host]:number[.screen]. False for a form this source does not use.
bool parseDisplay(const char* display, DisplayAddress& address) {
  std::string text = display;
  if (const size_t slash = text.find('/'); slash != std::string::npos && text[0] != '/') {
    const std::string protocol = text.substr(0, slash);
    if (protocol != "unix" && protocol != "local" && protocol != "tcp" && protocol != "inet" &&
        protocol != "inet6") {
      return false;
    }
    text = text.substr(slash + 1);
  }
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = text.substr(0, colon);
  const std::string rest = text.substr(colon + 1);
  char* end = nullptr;
  const long number = std::strtol(rest.c_str(), &end, 10);
  if (end == rest.c_str() || (*end != '\0' && *end != '.') || number < 0 || number > 59535) {
    return false;
  }
  address.number = static_cast<int>(number);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host.empty() || host == "unix") {
    address.kind = DisplayAddress::Kind::Local;
    return true;
  }
  if (host == "localhost") host = "127.0.0.1";
  if (inet_pton(AF_INET, host.c_str(), &address.v4) == 1) {
    address.kind = DisplayAddress::Kind::Inet4;
    return true;
  }
  address.kind = DisplayAddress::Kind::Inet6;
  return inet_pton(AF_INET6, host.c_str(), &address.v6) == 1;
}

// A socket connected within the time left; -1 when it could not be.
int connectWithin(int family, const sockaddr* to, socklen_t size, int64_t deadlineNs) {
  UniqueFd fd(socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return -1;
  if (connect(fd.get(), to, size) == 0) return fd.release();
  // (EAGAIN from a Unix socket is a full queue of the listener, not a connection under way.)
  if (errno != EINPROGRESS && errno != EINTR) return -1;
  pollfd writable{fd.get(), POLLOUT, 0};
  const int64_t leftMs = (deadlineNs - monotonicNs()) / 1'000'000;
  if (leftMs <= 0 ||
      retryOnEintr([&] { return poll(&writable, 1, static_cast<int>(leftMs)); }) != 1)
    return -1;
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return -1;
  return fd.release();
}

std::string socketFileOf(const DisplayAddress& address) {
  return "/tmp/.X11-unix/X" + std::to_string(address.number);
}

// Whether the server at the other end of `fd` may have a cookie read with the rights the run
// has now. One read with root's goes only to a local server of root's, as its peer
// credentials show; one read with a user's to any server that user reached, since the
// connection was made with the same rights.
bool mayHaveTheCookie(int fd, const DisplayAddress& address) {
  if (geteuid() != 0) return true;
  ucred peer{};
  socklen_t size = sizeof peer;
  return address.kind == DisplayAddress::Kind::Local &&
         getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == 0;
}

int connectToServer(const DisplayAddress& address, int64_t deadlineNs) {
  if (address.kind == DisplayAddress::Kind::Local) {
    // The socket file only: any user could bind the abstract name where the server listens
    // on the file alone.
    const std::string path = socketFileOf(address);
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    std::memcpy(to.sun_path, path.c_str(), path.size());
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return connectWithin(AF_UNIX, reinterpret_cast<const sockaddr*>(&to), size, deadlineNs);
  }
  const uint16_t port = htons(static_cast<uint16_t>(6000 + address.number));
  if (address.kind == DisplayAddress::Kind::Inet4) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = port;
    to.sin_addr = address.v4;
    return connectWithin(AF_INET, reinterpret_cast<const sockaddr*>(&to), sizeof to, deadlineNs);
  }
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_port = port;
  to.sin6_addr = address.v6;
  return connectWithin(AF_INET6, reinterpret_cast<const sockaddr*>(&to), sizeof to, deadlineNs);
}

// The MIT-MAGIC-COOKIE-1 of the display in the authority file, or nothing. A local or
// loopback display is found under this machine's name, as the server's tools store it.
std::optional<X11Cookie> cookieFor(const DisplayAddress& address) {
  const std::optional<std::string> file = readX11AuthorityFile();
  if (!file) return std::nullopt;
  std::string where;
  uint16_t family = kX11FamilyLocal;
  if (address.onThisMachine()) {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return std::nullopt;
    where = name;
  } else if (address.kind == DisplayAddress::Kind::Inet4) {
    family = kX11FamilyInternet;
    where.assign(reinterpret_cast<const char*>(&address.v4), sizeof address.v4);
  } else {
    family = kX11FamilyInternet6;
    where.assign(reinterpret_cast<const char*>(&address.v6), sizeof address.v6);
  }
  return findX11Cookie(*file, family, where, std::to_string(address.number));
}

// While the connection is set up, SIGALRM shuts its socket: a server that says nothing makes
// libxcb's read end instead of waiting for ever.
volatile sig_atomic_t settingUpFd = -1;

void giveUpSetup(int) {
  if (settingUpFd >= 0) shutdown(settingUpFd, SHUT_RDWR);
}

xcb_connection_t* setUpWithin(int fd, std::optional<X11Cookie>& cookie, int64_t deadlineNs) {
  xcb_auth_info_t auth{};
  if (cookie) {
    auth.namelen = static_cast<int>(cookie->name.size());
    auth.name = cookie->name.data();
    auth.datalen = static_cast<int>(cookie->data.size());
    auth.data = cookie->data.data();
  }
  const int64_t leftUs = (deadlineNs - monotonicNs()) / 1000;
  if (leftUs <= 0) {
    ::close(fd);
    return nullptr;
  }
  struct sigaction onAlarm {};
  struct sigaction found {};
  onAlarm.sa_handler = giveUpSetup;
  sigemptyset(&onAlarm.sa_mask);
  settingUpFd = fd;
  sigaction(SIGALRM, &onAlarm, &found);
  const itimerval limit{{0, 0}, {leftUs / 1'000'000, static_cast<suseconds_t>(leftUs % 1'000'000)}};
  setitimer(ITIMER_REAL, &limit, nullptr);
  // From here the connection owns the socket.
  xcb_connection_t* connection = xcb_connect_to_fd(fd, cookie ? &auth : nullptr);
  const itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  settingUpFd = -1;
  sigaction(SIGALRM, &found, nullptr);
  // The setup must hold at least its fixed part, which is all that is read of it.
  const xcb_setup_t* setup =
      xcb_connection_has_error(connection) == 0 ? xcb_get_setup(connection) : nullptr;
  if (setup == nullptr || setup->length * 4u + 8u < sizeof(xcb_setup_t)) {
    xcb_disconnect(connection);
    return nullptr;
  }
  return connection;
}

// Whether the server takes a request before the deadline: a server that stops reading would
// otherwise make libxcb wait for ever to write it.
bool writableWithin(xcb_connection_t* connection, int64_t deadlineNs) {
  const int64_t leftMs = (deadlineNs - monotonicNs() + 999'999) / 1'000'000;
  pollfd writable{xcb_get_file_descriptor(connection), POLLOUT, 0};
  return leftMs > 0 &&
         retryOnEintr([&] { return poll(&writable, 1, static_cast<int>(leftMs)); }) == 1 &&
         (writable.revents & POLLOUT) != 0;
}

// More events than a server sends unasked (MappingNotify, say) between two readings: it
// floods them.
constexpr int kMostEvents = 64;

// Throws away the events the server sent, which no request here asks for; false when there
// were more than kMostEvents.
bool dropEvents(xcb_connection_t* connection) {
  int dropped = 0;
  while (xcb_generic_event_t* event = xcb_poll_for_queued_event(connection)) {
    std::free(event);
    ++dropped;
  }
  return dropped <= kMostEvents;
}

// A whole QueryKeymap reply's keymap in `keymap`; false for a reply too short to hold it.
// Frees the reply.
bool takeKeymap(xcb_query_keymap_reply_t* reply, uint8_t (&keymap)[32]) {
  // The reply's length counts the 4-byte words past its first 32 bytes: the keymap's last
  // 8 bytes are among them.
  const bool whole = reply->length >= 2;
  if (whole) std::memcpy(keymap, reply->keys, sizeof keymap);
  std::free(reply);
  return whole;
}

// REQUIRES: the request was queued after writableWithin() said yes. The reply to request
// `sequence`, once it came before the deadline; nothing when the server sent an error, the
// connection is lost, or the deadline passed. The caller frees the reply.
void* replyWithin(xcb_connection_t* connection, unsigned int sequence, int64_t deadlineNs) {
  if (xcb_flush(connection) <= 0) return nullptr;
  for (;;) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    const bool answered = xcb_poll_for_reply(connection, sequence, &reply, &error) != 0;
    if (!dropEvents(connection)) {
      std::free(reply);
      std::free(error);
      return nullptr;
    }
    if (answered) {
      std::free(error);
      return reply;
    }
    if (xcb_connection_has_error(connection) != 0) return nullptr;
    const int64_t leftMs = (deadlineNs - monotonicNs() + 999'999) / 1'000'000;
    if (leftMs <= 0) return nullptr;
    pollfd readable{xcb_get_file_descriptor(connection), POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(leftMs)) < 0 && errno != EINTR) return nullptr;
  }
}

int64_t deadlineAfter(int ms) {
  return monotonicNs() + int64_t{ms} * 1'000'000;
}

// The first key code that carries each of the Ctrl and Alt key symbols, looking through
// the first symbol of every key before the second, as Xlib's XKeysymToKeycode does.
bool findModifierKeycodes(xcb_connection_t* connection, ModifierKeycodes& codes) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  const uint8_t first = setup->min_keycode;
  const int count = setup->max_keycode - first + 1;
  const int64_t deadline = deadlineAfter(kServerAnswerMs);
  if (count <= 0 || !writableWithin(connection, deadline)) return false;
  const auto cookie = xcb_get_keyboard_mapping(connection, first, static_cast<uint8_t>(count));
  auto* reply = static_cast<xcb_get_keyboard_mapping_reply_t*>(
      replyWithin(connection, cookie.sequence, deadline));
  if (reply == nullptr) return false;
  const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(reply);
  const int length = xcb_get_keyboard_mapping_keysyms_length(reply);
  const int perKey = reply->keysyms_per_keycode;
  auto keycodeOf = [&](xcb_keysym_t wanted) -> uint8_t {
    for (int column = 0; column < perKey; ++column) {
      for (int key = 0; key < count; ++key) {
        const int at = key * perKey + column;
        if (at < length && symbols[at] == wanted) return static_cast<uint8_t>(first + key);
      }
    }
    return 0;
  };
  // Control_L and Control_R; Alt_L, Alt_R and ISO_Level3_Shift (AltGr).
  codes = ModifierKeycodes{{keycodeOf(0xffe3), keycodeOf(0xffe4)},
                           {keycodeOf(0xffe9), keycodeOf(0xffea), keycodeOf(0xfe03)}};
  std::free(reply);
  return true;
}

class X11Source final : public ShiftSource {
 public:
  X11Source(xcb_connection_t* connection, ModifierKeycodes codes)
      : connection_(connection), codes_(codes) {}
  ~X11Source() override {
    if (connection_ != nullptr) xcb_disconnect(connection_);
  }
  X11Source(const X11Source&) = delete;
  X11Source& operator=(const X11Source&) = delete;

  // Never waits: one request is out at a time, and a reading answers with the latest reply
  // (a slow server or a long way to it makes the readings older, not the dots slower). A
  // server that sends an error or a short reply, floods events, goes away, or leaves a
  // request unanswered or untaken for kServerAnswerMs is given up.
  uint8_t read() override {
    if (connection_ == nullptr) return 0;
    if (!advance()) {
      xcb_disconnect(connection_);
      connection_ = nullptr;
      state_ = 0;
    }
    return state_;
  }

  // Waits for the reply to one request, as long as kServerAnswerMs at most.
  bool queryKeymap(uint8_t (&keymap)[32]) {
    const int64_t deadline = deadlineAfter(kServerAnswerMs);
    if (!writableWithin(connection_, deadline)) return false;
    const auto cookie = xcb_query_keymap(connection_);
    auto* reply =
        static_cast<xcb_query_keymap_reply_t*>(replyWithin(connection_, cookie.sequence, deadline));
    return reply != nullptr && takeKeymap(reply, keymap);
  }

 private:
  // Takes the reply to the request out, if it came, and sends the next; false when the
  // server is to be given up.
  bool advance() {
    const int64_t now = monotonicNs();
    if (pending_) {
      void* reply = nullptr;
      xcb_generic_error_t* error = nullptr;
      const bool answered = xcb_poll_for_reply(connection_, sequence_, &reply, &error) != 0;
      std::free(error);
      if (!dropEvents(connection_) || xcb_connection_has_error(connection_) != 0) {
        std::free(reply);
        return false;
      }
      if (!answered) return now - sentNs_ < int64_t{kServerAnswerMs} * 1'000'000;
      uint8_t keymap[32];
      if (reply == nullptr || !takeKeymap(static_cast<xcb_query_keymap_reply_t*>(reply), keymap)) {
        return false;
      }
      state_ = shiftStateFromKeymap(keymap, codes_);
      pending_ = false;
    }
    // The next request, once the server takes it: writing must never wait.
    pollfd writable{xcb_get_file_descriptor(connection_), POLLOUT, 0};
    if (poll(&writable, 1, 0) != 1 || (writable.revents & POLLOUT) == 0) {
      return now - sentNs_ < int64_t{kServerAnswerMs} * 1'000'000;
    }
    sequence_ = xcb_query_keymap(connection_).sequence;
    if (xcb_flush(connection_) <= 0) return false;
    pending_ = true;
    sentNs_ = now;
    return true;
  }

  xcb_connection_t* connection_;
  ModifierKeycodes codes_;
  uint8_t state_ = 0;
  bool pending_ = false;
  unsigned int sequence_ = 0;
  int64_t sentNs_ = monotonicNs();
};

}  // namespace

std::unique_ptr<ShiftSource> openX11Source(const X11Access& access) {
  const char* display = std::getenv("DISPLAY");
  DisplayAddress address;
  if (display == nullptr || !parseDisplay(display, address)) return nullptr;
  const int64_t setupDeadline = deadlineAfter(kServerAnswerMs);
  const int fd = connectToServer(address, setupDeadline);
  if (fd < 0) return nullptr;
  std::optional<X11Cookie> cookie;
  if (!access.checkPeer || mayHaveTheCookie(fd, address)) {
    cookie = cookieFor(address);
  }
  xcb_connection_t* connection = setUpWithin(fd, cookie, setupDeadline);
  if (connection == nullptr) return nullptr;
  ModifierKeycodes codes{};
  if (!findModifierKeycodes(connection, codes)) {
    xcb_disconnect(connection);
    return nullptr;
  }
  auto source = std::make_unique<X11Source>(connection, codes);
  uint8_t keymap[32];
  if (!source->queryKeymap(keymap)) return nullptr;  // answered in time, as the first
  source->read();                                    // the first poll's request goes out now
  return source;
}

}  // namespace pmwarden
