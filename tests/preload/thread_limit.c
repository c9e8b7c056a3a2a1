// Preloaded into kestrum-cli by tests (LD_PRELOAD) to stand for a system that cannot start
// more threads: once KESTRUM_TEST_THREAD_LIMIT threads have been started, every further
// pthread_create fails with EAGAIN, as it does when stacks or thread slots run out. Counting
// starts rather than live threads keeps the outcome independent of timing.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>

typedef int (*CreateThread)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

int pthread_create(pthread_t* thread,
                   const pthread_attr_t* attr,
                   void* (*start)(void*),
                   void* arg) {
  static atomic_long started;
  const char* limit = getenv("KESTRUM_TEST_THREAD_LIMIT");
  if (limit != NULL && atomic_fetch_add(&started, 1) >= strtol(limit, NULL, 10))
    return EAGAIN;
  const CreateThread next = (CreateThread)dlsym(RTLD_NEXT, "pthread_create");
  if (next == NULL)
    return EAGAIN;
  return next(thread, attr, start, arg);
}
