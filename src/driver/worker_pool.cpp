#include "driver/worker_pool.h"

#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/resource.h>
#endif
#ifdef __linux__
#include <sched.h>
#endif

namespace {

void* work(void* argument) {
  worker_pool& pool = *static_cast<worker_pool*>(argument);
  std::unique_lock<std::mutex> lock(pool.mutex);
  for (;;) {
    pool.wake.wait(lock, [&] { return pool.stopping || !pool.queue.empty(); });
    if (pool.queue.empty()) return nullptr;  // stopping, and nothing left
    const pool_task task = pool.queue.front();
    pool.queue.pop_front();
    lock.unlock();
    task.run(task.argument);
    lock.lock();
  }
}

}  // namespace

int start_workers(worker_pool& pool, int wanted) {
#if defined(__GLIBC__)
  // glibc gives every thread a malloc arena of its own, each reserving 64 MB
  // of address space; the workers allocate little once they have started.
  // Under an address-space limit, which the run shares out among its
  // encoders, not even one more: the reservation would take their room.
  rlimit limit;
  const bool limited = getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
  if (wanted > 0) mallopt(M_ARENA_MAX, limited ? 1 : 2);
#endif
  pthread_attr_t attributes;
  if (wanted <= 0 || pthread_attr_init(&attributes) != 0) return 0;
  pthread_attr_setstacksize(&attributes, WORKER_STACK_BYTES);
  for (int i = 0; i < wanted; ++i) {
    pthread_t thread;
    if (pthread_create(&thread, &attributes, work, &pool) != 0) break;
    pool.threads.push_back(thread);
  }
  pthread_attr_destroy(&attributes);
  return static_cast<int>(pool.threads.size());
}

void submit(worker_pool& pool, pool_task task) {
  if (pool.threads.empty()) {
    task.run(task.argument);
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(pool.mutex);
    pool.queue.push_back(task);
  }
  pool.wake.notify_one();
}

void stop_workers(worker_pool& pool) {
  {
    const std::lock_guard<std::mutex> lock(pool.mutex);
    pool.stopping = true;
  }
  pool.wake.notify_all();
  for (const pthread_t thread : pool.threads) pthread_join(thread, nullptr);
  pool.threads.clear();
}

int available_cores() {
#ifdef __linux__
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return CPU_COUNT(&allowed);
#endif
  return static_cast<int>(std::thread::hardware_concurrency());
}
