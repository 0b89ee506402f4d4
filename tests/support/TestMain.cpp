// The main of every test program: runs the tests, then ends the process's own
// threads through the orderly stop, so that none of them runs while the
// libraries clean up at exit.
#include <gtest/gtest.h>

#include "foundation/threads/ProcessStop.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  StopProcessThreads();
  return result;
}
