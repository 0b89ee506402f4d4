/*
 * Drives the reader that takes HTTP requests off a socket, using a local socket pair with the test
 * as the client. A test sends bytes, calls ReadAvailable on the server end and compares the
 * progress reported: complete, more needed, ended by the client, or refused. Once a request is
 * complete, MakeRequest yields it, and Next makes the reader for the following request on the same
 * connection. The cases cover size limits, split arrival, the 100 Continue answer, early closing
 * and pipelining.
 */
#include "kit/HttpRequestReader.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using Progress = HttpRequestReader::Progress;

// A connected pair of stream sockets: the reader reads `server`, the test
// writes and reads `client`.
class ReaderSockets {
 public:
  ReaderSockets() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    server = fds[0];
    client = fds[1];
  }
  ~ReaderSockets() {
    ::close(server);
    if (client >= 0) ::close(client);
  }
  ReaderSockets(const ReaderSockets&) = delete;
  ReaderSockets& operator=(const ReaderSockets&) = delete;

  // MSG_NOSIGNAL turns a closed far end into a failed assertion instead of a SIGPIPE that would
  // kill the test program. ASSERT_EQ leaves only this method; the calling test goes on.
  void send(std::string_view bytes) const {
    ASSERT_EQ(::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  void closeClient() {
    ::close(client);
    // Keeps the destructor from closing the same descriptor number twice.
    client = -1;
  }
  // What the reader sent back (nothing waits).
  std::string answered() const {
    std::string text;
    char buffer[256];
    ssize_t got = 0;
    while ((got = ::recv(client, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0) text.append(buffer, static_cast<size_t>(got));
    return text;
  }

  int server = -1;
  int client = -1;
};

// A head of exactly `size` bytes (at least 60).
std::string ReaderHeadOfSize(size_t size) {
  const std::string start = "GET /a HTTP/1.1\r\nHost: h\r\nX-Pad: ";
  // The start has 33 bytes and the ending 4, so a size of 200 gets 163 bytes of padding. Below 37
  // the unsigned subtraction would wrap round.
  return start + std::string(size - start.size() - 4, 'p') + "\r\n\r\n";
}

// 256 bytes for the head and 64 for the body. The tests go just past each: heads of 255, 256 and
// 257 bytes, and a Content-Length of 65.
constexpr HttpRequestReader::Limits kReaderLimits{256, 64};

// The head's limit holds for the request line and headers together, however
// the bytes arrive: whole, a byte at a time, or split at any point.
TEST(HttpRequestReaderTest, TheHeadLimitHoldsHoweverTheHeadArrives) {
  for (const size_t size : {200u, 255u, 256u, 257u, 300u, 2000u}) {
    const std::string head = ReaderHeadOfSize(size);
    const Progress expected = size <= kReaderLimits.head ? Progress::kComplete : Progress::kHeadTooLarge;
    std::vector<std::vector<size_t>> deliveries = {{head.size()}, std::vector<size_t>(head.size(), 1)};
    // Splits go up to 299, so even the 2000-byte head is cut on both sides of the 256-byte limit.
    for (size_t split = 1; split < std::min<size_t>(head.size(), 300); ++split) {
      deliveries.push_back({split, head.size() - split});
    }
    for (const std::vector<size_t>& pieces : deliveries) {
      SCOPED_TRACE(testing::Message() << size << " bytes in " << pieces.size() << " pieces, the first "
                                      << pieces.front());
      ReaderSockets sockets;
      HttpRequestReader reader(kReaderLimits);
      Progress progress = Progress::kNeedMore;
      size_t at = 0;
      for (const size_t piece : pieces) {
        sockets.send(std::string_view(head).substr(at, piece));
        at += piece;
        progress = reader.ReadAvailable(sockets.server);
        // A refusal can come before the last piece, as with 2000 bytes sent singly; the rest is
        // then not sent.
        if (progress != Progress::kNeedMore) break;
        EXPECT_TRUE(reader.Begun());
      }
      EXPECT_EQ(progress, expected);
    }
  }
}

TEST(HttpRequestReaderTest, ReadsWholeRequestsAndRefusesWhatItMust) {
  struct Case {
    const char* name;
    std::string bytes;
    Progress progress;
    std::string answered;  // sent back by the reader itself
  };
  const std::vector<Case> cases = {
      {"no body", "GET /a HTTP/1.1\r\nHost: h\r\n\r\n", Progress::kComplete, ""},
      {"a body", "POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", Progress::kComplete, ""},
      {"a chunked body", "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n",
       Progress::kComplete, ""},
      {"a body over the limit", "POST /a HTTP/1.1\r\nContent-Length: 65\r\n\r\n", Progress::kBodyTooLarge, ""},
      {"a head still arriving", "GET /a HTTP/1.1\r\nHost: h\r\n", Progress::kNeedMore, ""},
      {"a body still arriving", "POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\nhel", Progress::kNeedMore, ""},
      {"told to go on", "POST /a HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n", Progress::kNeedMore,
       "HTTP/1.1 100 Continue\r\n\r\n"},
      {"told to go on, the body with the head", "POST /a HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nhi",
       Progress::kComplete, "HTTP/1.1 100 Continue\r\n\r\n"},
      {"not told to go on without a body", "GET /a HTTP/1.1\r\nExpect: 100-continue\r\n\r\n", Progress::kComplete, ""},
      {"malformed", "NOT AN HTTP REQUEST\r\n\r\n", Progress::kMalformed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReaderSockets sockets;
    HttpRequestReader reader(kReaderLimits);
    sockets.send(c.bytes);
    EXPECT_EQ(reader.ReadAvailable(sockets.server), c.progress);
    // The sockets are blocking ones, so a second kNeedMore also shows that the reader does not
    // wait for bytes. The answer is collected after both calls, so 100 Continue must have been
    // sent just once.
    EXPECT_EQ(reader.ReadAvailable(sockets.server), c.progress);  // asked again, nothing more happens
    EXPECT_EQ(sockets.answered(), c.answered);
  }
}

TEST(HttpRequestReaderTest, TheClientsEndBeforeAWholeRequestLeavesNothingToAnswer) {
  for (const std::string sent : {"", "GET /a HTTP/1.1\r\nHo", "POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\nhe"}) {
    SCOPED_TRACE(sent);
    ReaderSockets sockets;
    HttpRequestReader reader(kReaderLimits);
    sockets.send(sent);
    sockets.closeClient();
    EXPECT_EQ(reader.ReadAvailable(sockets.server), Progress::kEnded);
    // Begun tells a connection closed while idle from one that broke off inside a request.
    EXPECT_EQ(reader.Begun(), !sent.empty());
  }
}

// Bytes read past a request belong to the next one, whose reader starts with
// them.
TEST(HttpRequestReaderTest, PipelinedRequestsAreReadOneAfterAnother) {
  ReaderSockets sockets;
  sockets.send("GET /one HTTP/1.1\r\nHost: h\r\n\r\nPOST /two HTTP/1.1\r\nContent-Length: 2\r\n\r\nabGET /th");
  HttpRequestReader first(kReaderLimits);
  ASSERT_EQ(first.ReadAvailable(sockets.server), Progress::kComplete);
  EXPECT_EQ(first.MakeRequest(NPT_SocketAddress())->GetUrl().GetPath(), "/one");
  // Next uses up the reader, so the path of the first request is checked before it. The second
  // reader has begun before it touches the socket, because it already holds the surplus bytes.
  HttpRequestReader second = std::move(first).Next();
  EXPECT_TRUE(second.Begun());
  ASSERT_EQ(second.ReadAvailable(sockets.server), Progress::kComplete);
  EXPECT_EQ(second.MakeRequest(NPT_SocketAddress())->GetUrl().GetPath(), "/two");
  // Only "GET /th" is left for this reader. The "ree" sent below must join it to give the path
  // /three.
  HttpRequestReader third = std::move(second).Next();
  EXPECT_EQ(third.ReadAvailable(sockets.server), Progress::kNeedMore);
  EXPECT_FALSE(third.HeadComplete());
  sockets.send("ree HTTP/1.0\r\n\r\n");
  ASSERT_EQ(third.ReadAvailable(sockets.server), Progress::kComplete);
  EXPECT_EQ(third.MakeRequest(NPT_SocketAddress())->GetUrl().GetPath(), "/three");
  // An HTTP/1.0 request without a Connection header does not keep the connection open.
  EXPECT_FALSE(third.KeepAlive());
  EXPECT_FALSE(third.ClientHttp11());
  EXPECT_TRUE(HttpRequestReader(kReaderLimits).ClientHttp11());
}

}  // namespace
