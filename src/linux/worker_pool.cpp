#include "linux/worker_pool.hpp"

#include <memory>
#include <utility>

namespace sunhollow {

namespace {

struct Job {
  std::function<void()> job;
  std::function<void()> done;
  GMainContext* context;  // a reference of its own
};

void run_job(gpointer data, gpointer) {
  std::unique_ptr<Job> job(static_cast<Job*>(data));
  job->job();
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer d) -> gboolean {
        static_cast<Job*>(d)->done();
        return G_SOURCE_REMOVE;
      },
      job.get(),
      [](gpointer d) {
        auto* j = static_cast<Job*>(d);
        g_main_context_unref(j->context);
        delete j;
      });
  g_source_attach(source, job->context);
  g_source_unref(source);
  job.release();  // now the source's
}

}  // namespace

WorkerPool::WorkerPool(int max_threads)
    : pool_(g_thread_pool_new(run_job, nullptr, max_threads, FALSE, nullptr)),
      context_(g_main_context_ref_thread_default()) {}

WorkerPool::~WorkerPool() {
  // Queued jobs are dropped unrun (and leak their closures, as the program is
  // ending); running ones are not waited for.
  g_thread_pool_free(pool_, TRUE, FALSE);
  g_main_context_unref(context_);
}

void WorkerPool::run(std::function<void()> job, std::function<void()> done) {
  auto* data = new Job{std::move(job), std::move(done), g_main_context_ref(context_)};
  g_thread_pool_push(pool_, data, nullptr);
}

}  // namespace sunhollow
