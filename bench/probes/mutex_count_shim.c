// LD_PRELOAD shim: counts pthread_mutex_lock calls made from code of
// libtarnwick.so (the caller's return address lies in it) between
// tarnwick_probe_begin() and tarnwick_probe_end(), which the probe program
// finds with dlsym.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdatomic.h>
#include <string.h>

static int (*real_lock)(pthread_mutex_t*);
static atomic_int counting;
static atomic_long library_locks;
static atomic_long all_locks;

static int from_library(void* address) {
  Dl_info info;
  return dladdr(address, &info) != 0 && info.dli_fname != NULL &&
         strstr(info.dli_fname, "libtarnwick.so") != NULL;
}

int pthread_mutex_lock(pthread_mutex_t* mutex) {
  if (real_lock == NULL) {
    real_lock = (int (*)(pthread_mutex_t*))dlsym(RTLD_NEXT, "pthread_mutex_lock");
  }
  if (atomic_load(&counting)) {
    atomic_fetch_add(&all_locks, 1);
    if (from_library(__builtin_return_address(0))) {
      atomic_fetch_add(&library_locks, 1);
    }
  }
  return real_lock(mutex);
}

void tarnwick_probe_begin(void) {
  atomic_store(&library_locks, 0);
  atomic_store(&all_locks, 0);
  atomic_store(&counting, 1);
}

void tarnwick_probe_end(long* library, long* all) {
  atomic_store(&counting, 0);
  *library = atomic_load(&library_locks);
  *all = atomic_load(&all_locks);
}
