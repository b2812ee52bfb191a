// Status queries on a pool of their own: however many wait there, work on GLib's
// shared pool (where GIO opens the bus connection of an alarm's notification) and
// the main loop go on at once, and every query is answered in the end.
#include <gio/gio.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "linux/worker_pool.hpp"

namespace sunhollow {
namespace {

// Runs the default main context until `done` holds or `timeout` has passed.
bool iterate_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

TEST(WorkerPool, StatusQueriesNeverHoldUpTheSharedPool) {
  WorkerPool pool(2);
  std::mutex lock;
  std::condition_variable changed;
  bool released = false;
  int running = 0, most_at_once = 0;
  int answered = 0;  // on the main context only
  constexpr int kQueries = 40;
  for (int i = 0; i < kQueries; ++i)
    pool.run(
        [&] {
          std::unique_lock<std::mutex> hold(lock);
          most_at_once = std::max(most_at_once, ++running);
          changed.notify_all();
          // Like systemctl stuck on a hung service manager.
          changed.wait(hold, [&] { return released; });
          --running;
        },
        [&] { ++answered; });
  {
    std::unique_lock<std::mutex> hold(lock);
    ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(10), [&] { return running == 2; }));
  }

  // A task on GLib's shared pool, as GIO runs one for an asynchronous connection.
  std::atomic<bool> task_done{false};
  GTask* task = g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult*, gpointer flag) {
        static_cast<std::atomic<bool>*>(flag)->store(true);
      },
      &task_done);
  g_task_run_in_thread(
      task, [](GTask* t, gpointer, gpointer, GCancellable*) { g_task_return_boolean(t, TRUE); });
  g_object_unref(task);
  EXPECT_TRUE(iterate_until([&] { return task_done.load(); }, std::chrono::seconds(1)))
      << "the shared pool waited behind the status queries";
  EXPECT_EQ(answered, 0);

  {
    std::lock_guard<std::mutex> hold(lock);
    released = true;
  }
  changed.notify_all();
  EXPECT_TRUE(iterate_until([&] { return answered == kQueries; }, std::chrono::seconds(10)));
  std::lock_guard<std::mutex> hold(lock);
  EXPECT_EQ(most_at_once, 2);
}

}  // namespace
}  // namespace sunhollow
