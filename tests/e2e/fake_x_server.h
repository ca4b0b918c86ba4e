// An X server of the test's own on a Unix socket, which answers the two requests pmwarden
// makes, or misbehaves in one of the ways a hostile server could.
#pragma once

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace pmwarden::e2e {

class FakeXServer {
 public:
  enum class Behaviour {
    ShortSetup,            // a setup reply shorter than its fixed part
    ShortKeymapReply,      // a QueryKeymap reply without its keymap
    RepliesButNeverReads,  // answers in time, but never reads a request: its socket fills
    FloodsEvents,          // answers every request, and sends events nobody asked for
    AnswersLate,           // answers every request 100 ms late (a long way to the server)
    StallsThenSaysCtrl,    // answers the first keymap request in time, the next 600 ms late
                           // with Ctrl held
    Answers,               // answers every request in time
  };
  enum class Where {
    SocketFile,    // /tmp/.X11-unix/X<number>, as a real server listens
    AbstractName,  // only the abstract name of that path, which any user may bind
  };

  // Listens as display :number (the first free one from 800), with the rights of `owner`
  // (root may name another user: the socket file and the peer credentials are that user's);
  // serves one client at a time in a thread of its own until the object goes.
  explicit FakeXServer(Behaviour behaviour, Where where = Where::SocketFile,
                       uid_t owner = geteuid());
  ~FakeXServer();
  FakeXServer(const FakeXServer&) = delete;
  FakeXServer& operator=(const FakeXServer&) = delete;

  bool listening() const { return listener_ >= 0; }
  // The DISPLAY that names it.
  std::string display() const { return ":" + std::to_string(number_); }
  int number() const { return number_; }
  // How many clients connected, and the authorization data the last one sent.
  int clients() const { return clients_; }
  std::string lastAuthorization() const;

 private:
  void serve(int client);

  Behaviour behaviour_;
  Where where_;
  int number_ = 800;
  std::atomic<int> clients_{0};
  mutable std::mutex authorizationMutex_;
  std::string authorization_;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// The behaviour's name, for test names and failure messages.
const char* nameOf(FakeXServer::Behaviour behaviour);
inline void PrintTo(FakeXServer::Behaviour behaviour, std::ostream* out) {
  *out << nameOf(behaviour);
}

}  // namespace pmwarden::e2e
