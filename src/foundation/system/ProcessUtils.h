// Small process-level helpers: close-on-exec pipes and thread ids.
#pragma once

#include <pthread.h>

// Makes a pipe whose two descriptors (read end first) are close-on-exec, so
// children started later do not inherit them. Returns 0, or -1 with errno set.
int CreatePipe(int descriptors[2]);

// The calling thread's id (pthread_self).
pthread_t CurrentThreadId();
