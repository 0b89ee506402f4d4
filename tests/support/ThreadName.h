// The calling thread's name, as pools and runners set it: tests check on
// which thread a task or continuation ran.
#pragma once

#include <pthread.h>

#include <string>

inline std::string ThreadName() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}
