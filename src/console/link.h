// The caller's connection: a descriptor pair (an inherited socket, or
// standard input and output), optionally speaking telnet.
#pragma once

#include <poll.h>

#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/keys.h"
#include "console/terminal.h"

namespace tlb {

// Incoming telnet: IAC commands and option negotiations (with their
// subnegotiations) are consumed, IAC IAC is byte 255, and CR followed by
// LF or NUL is one Enter (13).
class TelnetDecoder {
 public:
  void Feed(std::string_view bytes, std::deque<int>& out);

 private:
  enum class St { Data, Iac, Option, Sub, SubIac } st_ = St::Data;
  bool after_cr_ = false;
};

// Outgoing telnet: byte 255 doubled.
std::string Telnet_Escape(std::string_view bytes);

// Output is held and goes out in whole pieces: Send only appends (255
// doubled under telnet), and Flush writes what is held, at once. The
// console flushes before every wait and every read of the caller; the link
// itself before its own waits and reads, when kHeldMax bytes are held,
// and when it is destroyed (see docs/departures.md, "The caller's output
// goes in whole pieces").
class RemoteLink : public OutputSink {
 public:
  RemoteLink(int in_fd, int out_fd, bool telnet);
  ~RemoteLink() override;
  RemoteLink(const RemoteLink&) = delete;
  RemoteLink& operator=(const RemoteLink&) = delete;
  // Holds bytes for the next flush; once hung up, output is dropped.
  void Send(std::string_view bytes) override;
  // Writes everything held, or marks the link hung up (EPIPE, ECONNRESET, a
  // caller who stops reading for a minute) and drops it.
  void Flush() override;
  size_t Held() const { return held_.size(); }
  static constexpr size_t kHeldMax = 8192;
  // Reads what is there (after poll said so) into keys; false at eof or on
  // a connection error, which also marks the link hung up.
  bool Read(std::deque<int>& keys);
  // Asks the client to leave echo to us and send characters at once.
  void Negotiate();
  // What has been said so far: flushes first, as a write error is a hang-up.
  bool Hung_Up() {
    Flush();
    return hung_up_;
  }
  // Waits up to timeout_ms for the caller to close the connection (keys
  // typed meanwhile stay unread); true, and the link marked hung up, when
  // that happened. A signal or the timeout give false.
  bool Wait_Hang_Up(int timeout_ms);
  bool Telnet() const { return telnet_; }
  int In_Fd() const { return in_; }

 private:
  int in_, out_;
  bool telnet_;
  bool socket_out_;
  bool hung_up_ = false;
  bool raw_cr_ = false;  // plain stream: an LF right after CR is part of the Enter
  TelnetDecoder telnet_in_;
  std::string held_;  // bytes as they go on the wire (255 already doubled)
};

// Descriptors the key wait watches besides the caller's and the keyboard
// (the sysop's seat): Fds fills at most `room` entries, Ready gets them back
// after poll() and may add local keys.
class PollGuest {
 public:
  virtual ~PollGuest() = default;
  virtual int Fds(pollfd* out, int room) = 0;
  virtual void Ready(const pollfd* fds, int n, std::deque<int>& local_keys) = 0;
};

// The door's key source: the caller's keys (remote) and the local keyboard
// (local, decoded), either of which may be absent; one poll() waits on both.
// Eof when the caller's connection ends, or, without a caller, when the
// local keyboard's stream ends.
class DoorKeys : public KeySource {
 public:
  DoorKeys(RemoteLink* remote, int local_fd, bool utf8)
      : remote_(remote), local_fd_(local_fd), decoder_(utf8) {}
  bool Wait_Key(int timeout_ms, Key& out, bool& eof) override;
  bool Key_Waiting() override;
  void Set_Guest(PollGuest* g) { guest_ = g; }
  // A key of the local side that came while something else polled the
  // guest (a lock wait): taken by the next wait.
  void Push_Local(int code) { local_keys_.push_back(code); }
  static constexpr int kGuestFds = 6;

 private:
  bool Take(Key& out);
  void Poll(int timeout_ms);
  RemoteLink* remote_;
  int local_fd_;
  KeyDecoder decoder_;
  std::deque<int> remote_keys_, local_keys_;
  bool remote_eof_ = false, local_eof_ = false;
  PollGuest* guest_ = nullptr;
};

// The caller's keys whole: wraps a source whose remote keys are the bytes
// the caller sent (a DoorKeys, a test's script) and reads every escape
// sequence to its end (KeyDecoder without UTF-8), waiting for its rest as
// a terminal sends it. Local keys pass as they are.
class CallerKeys : public KeySource {
 public:
  explicit CallerKeys(KeySource& raw) : raw_(raw), decoder_(false) {}
  bool Wait_Key(int timeout_ms, Key& out, bool& eof) override;
  bool Key_Waiting() override { return !ready_.empty() || raw_.Key_Waiting(); }
  bool Can_Unread() const override { return true; }
  void Unread(const Key& k) override { ready_.push_front(k); }

 private:
  friend DoorKeys* Door_Keys_Of(KeySource* keys);
  void Take(const Key& k);
  KeySource& raw_;
  KeyDecoder decoder_;
  std::deque<Key> ready_;
};

// The door's key source under `keys` (itself, or what a CallerKeys wraps);
// null for any other source.
DoorKeys* Door_Keys_Of(KeySource* keys);

}  // namespace tlb
