// An X server of the test's own on an abstract Unix socket, which answers the two requests
// pmwarden makes, or misbehaves in one of the ways a hostile server could.
#pragma once

#include <atomic>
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
  };

  // Listens as display :number (the first free one from 800); serves one client at a time
  // in a thread of its own until the object goes.
  explicit FakeXServer(Behaviour behaviour);
  ~FakeXServer();
  FakeXServer(const FakeXServer&) = delete;
  FakeXServer& operator=(const FakeXServer&) = delete;

  bool listening() const { return listener_ >= 0; }
  // The DISPLAY that names it.
  std::string display() const { return ":" + std::to_string(number_); }

 private:
  void serve(int client);

  Behaviour behaviour_;
  int number_ = 800;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace pmwarden::e2e
