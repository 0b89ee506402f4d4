#include "dlna_server/AnnouncedLengthInputStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "kit/NPT_MemoryStream.h"
#include "support/GeneratedInputStream.h"

namespace {

// A conversion that streams `body` and then fails every read, as one whose
// main server went away does.
class AbortingStream final : public NPT_InputStream {
 public:
  explicit AbortingStream(std::string body) : body_(std::move(body)) {}
  NPT_Result Read(void* buffer, NPT_Size bytesToRead, NPT_Size* bytesRead) override {
    const NPT_Result result = body_.Read(buffer, bytesToRead, bytesRead);
    return result == NPT_ERROR_EOS ? NPT_ERROR_CONNECTION_ABORTED : result;
  }
  NPT_Result Seek(NPT_Position offset) override { return body_.Seek(offset); }
  NPT_Result Tell(NPT_Position& offset) override { return body_.Tell(offset); }
  NPT_Result GetSize(NPT_LargeSize& size) override { return body_.GetSize(size); }
  NPT_Result GetAvailable(NPT_LargeSize& available) override { return body_.GetAvailable(available); }

 private:
  NPT_MemoryStream body_;
};

// Every way of reading gives exactly the announced bytes: the stream's, then
// zero bytes when it ended early, cut at the length when it is longer; a
// failing stream fails the read and is never padded.
TEST(AnnouncedLengthInputStreamTest, GivesExactlyTheAnnouncedLength) {
  const struct {
    const char* name;
    std::string body;
    bool aborts;
    NPT_LargeSize length;
    NPT_Result loaded;
    std::string expected;
  } cases[] = {
      {"shorter", "abc", false, 6, NPT_SUCCESS, std::string("abc\0\0\0", 6)},
      {"exact", "abcdef", false, 6, NPT_SUCCESS, "abcdef"},
      {"longer", "abcdefgh", false, 6, NPT_SUCCESS, "abcdef"},
      {"empty", "", false, 2, NPT_SUCCESS, std::string("\0\0", 2)},
      {"aborted", "abc", true, 6, NPT_ERROR_CONNECTION_ABORTED, "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const NPT_InputStreamReference wrapped = c.aborts ? NPT_InputStreamReference(std::make_shared<AbortingStream>(c.body))
                                                      : std::make_shared<NPT_MemoryStream>(c.body);
    AnnouncedLengthInputStream stream(wrapped, c.length);
    NPT_LargeSize size = 0;
    EXPECT_EQ(stream.GetSize(size), NPT_SUCCESS);
    EXPECT_EQ(size, c.length);
    std::string loaded;
    EXPECT_EQ(stream.Load(loaded), c.loaded);
    EXPECT_EQ(loaded, c.expected);
    NPT_Position told = 0;
    EXPECT_EQ(stream.Tell(told), NPT_SUCCESS);
    EXPECT_EQ(told, c.expected.size());
    if (c.loaded == NPT_SUCCESS) {
      char byte = 0;
      NPT_Size got = 1;
      EXPECT_EQ(stream.Read(&byte, 1, &got), NPT_ERROR_EOS);
      EXPECT_EQ(got, 0u);
    }
  }
}

TEST(AnnouncedLengthInputStreamTest, ReadFullySkipAndAvailableSeeThePadding) {
  AnnouncedLengthInputStream stream(std::make_shared<NPT_MemoryStream>("abc"), 8);
  NPT_LargeSize available = 0;
  EXPECT_EQ(stream.GetAvailable(available), NPT_SUCCESS);
  EXPECT_EQ(available, 3u);
  EXPECT_EQ(stream.Skip(2), NPT_SUCCESS);
  char bytes[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(stream.ReadFully(bytes, 4), NPT_SUCCESS);
  EXPECT_EQ(std::string(bytes, 4), std::string("c\0\0\0", 4));
  EXPECT_EQ(stream.GetAvailable(available), NPT_SUCCESS);
  EXPECT_EQ(available, 2u);
  EXPECT_EQ(stream.ReadFully(bytes, 3), NPT_ERROR_EOS);
  EXPECT_EQ(stream.Seek(0), NPT_ERROR_NOT_SUPPORTED);
}

// A body that sends itself is passed on up to the announced length and cut
// there; one that ends early is passed on to its end, and the zero bytes
// after it are left to Read.
TEST(AnnouncedLengthInputStreamTest, PassingTheBodyOnMeetsTheAnnouncedLength) {
  const struct {
    const char* name;
    NPT_LargeSize bodySize;
    NPT_LargeSize length;
    std::string sent;    // by SendTo, until it ends
    NPT_Result ended;    // the SendTo that ended it
    std::string read;    // by Read afterwards, until the end
  } cases[] = {
      {"longer", 10, 6, "abcdef", NPT_ERROR_EOS, ""},
      {"exact", 6, 6, "abcdef", NPT_ERROR_EOS, ""},
      {"shorter", 3, 6, "abc", NPT_ERROR_NOT_SUPPORTED, std::string("\0\0\0", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    auto body = std::make_shared<GeneratedInputStream>(c.bodySize);
    body->setSendsItself(true);
    AnnouncedLengthInputStream stream(body, c.length);
    NPT_Result result = NPT_SUCCESS;
    size_t total = 0;
    while (result == NPT_SUCCESS) {
      NPT_Size sent = 0;
      result = stream.SendTo(ends[1], 4, &sent);
      total += sent;
    }
    EXPECT_EQ(result, c.ended);
    std::string piped(100, '\0');
    const ssize_t got = ::read(ends[0], piped.data(), piped.size());
    piped.resize(got > 0 ? static_cast<size_t>(got) : 0);
    EXPECT_EQ(piped, c.sent);
    EXPECT_EQ(total, c.sent.size());
    std::string rest;
    EXPECT_EQ(stream.Load(rest), NPT_SUCCESS);
    EXPECT_EQ(rest, c.read);
    NPT_Position told = 0;
    EXPECT_EQ(stream.Tell(told), NPT_SUCCESS);
    EXPECT_EQ(told, c.length);
    ::close(ends[0]);
    ::close(ends[1]);
  }
}

}  // namespace
