/*
 * Checks that CreatePipe yields a working pipe with both ends marked close-on-exec, and that
 * CurrentThreadId tells threads apart.
 */
#include "foundation/system/ProcessUtils.h"

#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

namespace {

TEST(CreatePipeTest, MakesCloseOnExecPipe) {
  int descriptors[2] = {-1, -1};
  ASSERT_EQ(CreatePipe(descriptors), 0);
  for (const int fd : descriptors) EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);

  // The array holds 5 bytes, so the terminator travels through the pipe too and the received bytes
  // can be compared as a C string.
  const char sent[] = "ping";
  ASSERT_EQ(::write(descriptors[1], sent, sizeof(sent)), static_cast<ssize_t>(sizeof(sent)));
  char received[sizeof(sent)] = {};
  ASSERT_EQ(::read(descriptors[0], received, sizeof(received)), static_cast<ssize_t>(sizeof(sent)));
  EXPECT_STREQ(received, "ping");
  ::close(descriptors[0]);
  ::close(descriptors[1]);
}

TEST(CurrentThreadIdTest, IdentifiesCallingThread) {
  const pthread_t main = CurrentThreadId();
  EXPECT_TRUE(::pthread_equal(main, ::pthread_self()));
  pthread_t other{};
  // Joining first guarantees that the new thread has finished writing its id before it is read.
  std::thread([&] { other = CurrentThreadId(); }).join();
  EXPECT_FALSE(::pthread_equal(main, other));
}

}  // namespace
