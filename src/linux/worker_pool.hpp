// A pool of worker threads of its own, with its own queue, whose results come back
// on the main context. Jobs that may wait long (a status query asking systemctl)
// run here, so that they never hold up GLib's shared pool, on which GIO's own
// asynchronous work (opening a bus connection for an alarm's notification) runs.
#pragma once

#include <glib.h>

#include <functional>

namespace sunhollow {

class WorkerPool {
 public:
  // At most `max_threads` jobs run at once; the rest wait in this pool's queue.
  explicit WorkerPool(int max_threads);
  // Drops the jobs not yet started; those running finish on their own and their
  // `done` is never called once the main context no longer runs.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `job` on one of the pool's threads, then `done` on the main context of
  // the thread that made the pool.
  void run(std::function<void()> job, std::function<void()> done);

 private:
  GThreadPool* pool_ = nullptr;
  GMainContext* context_ = nullptr;
};

}  // namespace sunhollow
