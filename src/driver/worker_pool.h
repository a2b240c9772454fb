// The run's one pool of worker threads.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

// Each worker's stack: encoders keep their large buffers on the heap.
constexpr size_t WORKER_STACK_BYTES = size_t{4} << 20;

// A task: a function and what it works on.
struct pool_task {
  void (*run)(void* argument);
  void* argument;
};

// Threads that take the submitted tasks in order, one at a time each.
struct worker_pool {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<pool_task> queue;  // guarded by the mutex
  bool stopping = false;        // guarded by the mutex
  std::vector<pthread_t> threads;
};

// Starts up to `wanted` threads and returns how many it could start: fewer,
// or none, where the system refuses more.
int start_workers(worker_pool& pool, int wanted);

// Has a worker run the task, or runs it here and now in a pool without
// threads.
void submit(worker_pool& pool, pool_task task);

// Lets the workers finish every task submitted, then ends them.
void stop_workers(worker_pool& pool);

// The cores this process may run on: under taskset or a container's CPU set
// that is fewer than the machine has.
int available_cores();
