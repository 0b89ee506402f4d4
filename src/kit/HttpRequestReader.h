// One HTTP request read off a connection without ever waiting for it: each
// call takes what the socket holds at that moment and parses it, so a
// connection whose request is still arriving needs no thread of its own
// between calls. The whole request (head and body) is read before it is
// complete; a client that asks for "100-continue" is told to go on once its
// head has arrived.
//
// Bounds: the request line and headers together at most `Limits::head`
// bytes, however they arrive (the parser alone counts the request line apart
// from the headers, and forgets headers parsed in an earlier piece); the body
// at most `Limits::body` bytes. Bytes read past the request (the start of a
// pipelined next one) are kept for the next request's reader.
//
// Threading: one thread at a time per reader.
#pragma once

#include <cstddef>
#include <memory>

#include "kit/NPT_HttpMessage.h"
#include "kit/NPT_SocketAddress.h"

class HttpRequestReader {
 public:
  struct Limits {
    size_t head = 32 * 1024;
    size_t body = 1024 * 1024;
  };
  enum class Progress {
    kNeedMore,      // not complete yet: call again once the socket is readable
    kComplete,      // a whole request
    kHeadTooLarge,  // answered 431
    kBodyTooLarge,  // answered 413
    kMalformed,     // answered 400
    kEnded,         // the client closed or reset the connection: nothing to answer
  };

  explicit HttpRequestReader(Limits limits);
  ~HttpRequestReader();
  HttpRequestReader(HttpRequestReader&&) noexcept;
  HttpRequestReader& operator=(HttpRequestReader&&) noexcept;

  // Reads and parses what `fd` holds now, never waiting (the descriptor may
  // be blocking). After any result but kNeedMore, the reader reads no more.
  Progress ReadAvailable(int fd);
  Progress GetProgress() const;

  // A byte of the request has arrived (kept from the previous one, or read).
  bool Begun() const;
  // The request line and headers have all arrived.
  bool HeadComplete() const;

  // The request, once complete; see MakeServerRequest (kit/HttpServerRequest.h).
  std::unique_ptr<NPT_HttpRequest> MakeRequest(const NPT_SocketAddress& local) const;
  bool IsHead() const;
  // An HTTP/1.1 request line (also assumed while none has been parsed).
  bool ClientHttp11() const;
  // The client allows another request on the connection.
  bool KeepAlive() const;

  // The reader of the connection's next request, given the bytes read past
  // this one. This reader is left empty.
  HttpRequestReader Next() &&;

 private:
  struct State;
  std::unique_ptr<State> state_;
};
