// Connections of the HTTP server waiting for bytes of a request (new ones,
// kept-alive ones between requests, and ones whose request is still
// arriving), watched without a thread each: every watched descriptor waits on
// the server's io_context until it becomes readable or its time runs out.
// The descriptors stay the caller's: the watcher never closes one.
//
// Threading: Watch from any thread (it only posts to the io_context); the
// outcome is reported on the thread running the io_context. EndAll only
// while no thread runs the io_context (the server's stop, after its listener
// has been joined).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace boost::asio {
class io_context;
}  // namespace boost::asio

class IdleConnectionWatcher {
 public:
  enum class Wake {
    kReadable,  // bytes of a request wait
    kEnded,     // the time ran out, the peer closed or reset, the descriptor
                // could not be watched, or EndAll
  };
  using Callback = std::function<void(Wake)>;

  explicit IdleConnectionWatcher(boost::asio::io_context& io);
  ~IdleConnectionWatcher();
  IdleConnectionWatcher(const IdleConnectionWatcher&) = delete;
  IdleConnectionWatcher& operator=(const IdleConnectionWatcher&) = delete;

  // Watches `fd` until it is readable or `deadline` passes, then calls `then`
  // once, on the io_context's thread. Never calls `then` before returning.
  // After EndAll, `then` gets kEnded when the io_context next runs.
  void Watch(int fd, std::chrono::steady_clock::time_point deadline, Callback then);
  // Ends every watch, calling each callback with kEnded on this thread.
  void EndAll();

 private:
  struct Watched;
  void start(int fd, std::chrono::steady_clock::time_point deadline, Callback then);
  void finish(const std::shared_ptr<Watched>& watched, Wake wake);

  boost::asio::io_context& io_;
  // On the io_context's thread or in EndAll only.
  std::map<int, std::shared_ptr<Watched>> watched_;
  bool ended_ = false;
};
