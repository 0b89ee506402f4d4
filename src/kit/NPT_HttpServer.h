// The layer's HTTP/1.1 server: one listener on a fixed address and port, and
// blocking tasks (threads "TMS HttpConn") that serve requests; a task with
// nothing to serve waits a while for more before it ends.
//
// A connection waits for its request without a task: the listener reads
// what arrives of it, as it arrives, until the request (head and body) is
// whole, and only then hands it to a task. The task calls the handler (which
// may block as long as it needs), sends the response and pulls its body from
// the entity's stream, then serves the connection's next request if it is
// there at once; otherwise the connection waits again, without its task,
// until its next request has arrived or the idle timeout passes since its
// last answer. So the tasks follow the requests being answered, not the
// connections open: a client that sends its request slowly, or nothing at
// all, holds a connection but no thread, and neither does a connection
// closed after its answer while it waits for its client to close. The
// response, its entity and their
// stream chain are released after every exchange, whether it completed,
// failed or was cut short by the client.
//
// Bounds: connections, in all and per client address; the request head
// (431: request line and headers, however they arrive), the request body
// (413), the time to receive a request's head and the whole request, and
// every wait for the client while sending. When every connection is taken,
// or every one its address may have, the connection (of that address) that
// has waited longest for a request or the rest of one, kept-alive ones
// included, is closed to make room for the newcomer; connections whose
// request is being answered (a player streaming a film) keep theirs, and only
// when every one of them is being answered does the newcomer get 503 (and is
// closed). A connection that the client has closed, or whose last answer is
// going out before the server closes it, no longer counts. Connections have
// TCP keep-alive, so a client that vanished is noticed while idle.
//
// Tasks: at most one per connection whose request has fully arrived, so at
// most maxConnections, and none for connections still waiting. While the
// processors are taken (see the source), a connection finding every task
// busy waits a while for one to come free before one more is made.
//
// Stop cancels what is in flight: it cuts every connection and raises each
// request's cancel signal (CancelSignal.h), which the layer's HTTP client and
// the program's HTTP exchanges made by the handler observe, then joins every
// task.
//
// Connection tasks that end for lack of work are joined a moment later (then
// options' afterTasksEnded runs).
//
// Threading: Start and Stop from one controlling thread; the handler is
// called on the connection tasks, several at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "kit/NPT_HttpMessage.h"
#include "kit/NPT_HttpRequestContext.h"
#include "kit/NPT_SocketAddress.h"
#include "kit/NptTypes.h"

class NPT_HttpRequestHandler {
 public:
  virtual ~NPT_HttpRequestHandler() = default;
  // Fills `response` (status, headers, entity). A non-zero result makes the
  // server send its own error page, 500 "Internal Error", instead; so does an
  // exception.
  virtual NPT_Result SetupResponse(NPT_HttpRequest& request, const NPT_HttpRequestContext& context,
                                   NPT_HttpResponse& response) = 0;
};

struct NPT_HttpServerOptions {
  NPT_IpAddress address = NPT_IpAddress::Any;
  uint16_t port = 0;  // 0: an ephemeral port (tests)
  size_t maxConnections = 256;
  // Connections from one client address; 0: no limit of its own.
  size_t maxConnectionsPerAddress = 32;
  size_t headerLimit = 32 * 1024;   // request line and headers
  size_t bodyLimit = 1024 * 1024;   // request body
  size_t bodyBufferSize = 64 * 1024;  // one read of a response body
  // Waiting for the next request on a kept-alive connection, from its last
  // answer.
  std::chrono::milliseconds idleTimeout{30000};
  // Receiving a request's head (request line and headers): from the accept
  // for a connection's first request, from its first byte for a later one.
  // A head is one segment sent right after the connect and comes within a
  // moment; 15 s still leaves a client on a poor wireless link room for six
  // retransmissions of a lost segment (some 13 s), while a client that sends
  // its head a byte at a time holds its connection no longer than that.
  std::chrono::milliseconds headTimeout{15000};
  // Receiving a whole request, head and body, timed as the head.
  std::chrono::milliseconds requestTimeout{60000};
  // Waiting for the client to take any more of a response. Players that
  // pause stop reading, but their socket buffers still take data for a while
  // and they read again within this; a player that lost power frees its
  // connection after it.
  std::chrono::milliseconds sendTimeout{60000};
  // A connection task with nothing to serve ends after this (the most
  // recently idle task is the next to serve).
  std::chrono::milliseconds idleTaskLifetime{30000};
  // Called on the listener thread a moment after connection tasks ended for
  // lack of work, once their threads are joined; tasks ending within that
  // moment make one call. None by default: what the tasks held (the C
  // library's cache of freed blocks of each thread, their thread-local
  // objects) went back to the allocator as they ended, and the program gives
  // freed memory back to the system once it is quiet (IdleMemoryReturn.h).
  std::function<void()> afterTasksEnded{};
  // Called on each new connection task's thread before it takes work (a
  // thread slow to start). Test seam.
  std::function<void()> taskStarting{};
  // Called on an idle connection task's thread as it wakes for a connection
  // (a processor slow to come). Test seam.
  std::function<void()> taskWaking{};
  // How long Stop waits for the tasks before it says (logged) that it still
  // waits for handlers blocked outside the layer.
  std::chrono::milliseconds stopGrace{5000};
};

class NPT_HttpServer {
 public:
  NPT_HttpServer(NPT_HttpServerOptions options, std::shared_ptr<NPT_HttpRequestHandler> handler);
  // Stop().
  ~NPT_HttpServer();
  NPT_HttpServer(const NPT_HttpServer&) = delete;
  NPT_HttpServer& operator=(const NPT_HttpServer&) = delete;

  // Binds the address and port (never another port) and starts accepting.
  // NPT_ERROR_ADDRESS_IN_USE when the port is taken, NPT_ERROR_BIND_FAILED
  // for other failures, NPT_ERROR_INVALID_STATE when already started.
  NPT_Result Start();
  // Stops accepting, cuts every connection, cancels every request in flight
  // and joins every task. Idempotent. REQUIRES: not called from a handler.
  void Stop();

  // The bound port (after Start).
  uint16_t GetPort() const;
  // Connections open now, served or waiting.
  size_t GetConnectionCount() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};
