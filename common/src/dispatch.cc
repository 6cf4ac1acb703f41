/*
 * Runs tasks on GLib main contexts. Each EventQueue keeps a FIFO of tasks served by one idle
 * source on its context, and makes timers as WorkItems that ride a GLib timeout source or, after
 * useClock(), wait in a ManualClock until advance() reaches them. SerialQueue owns a context and a
 * thread, MainQueue serves the default context on the thread that calls run(), and ConcurrentQueue
 * hands tasks to a shared GLib thread pool. A queue's destructor removes its entries from its
 * clock, so advance() never runs work on a queue that is gone.
 */
#include "vorn/dispatch.h"

#include <glib.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include "vorn/handover.h"

namespace vorn {

void setThreadName(const std::string& name) {
  // Linux allows 15 bytes plus the terminator.
  std::string cut = name.substr(0, 15);
  pthread_setname_np(pthread_self(), cut.c_str());
}

// ---- WorkItem ----

WorkItem::~WorkItem() {
  // Drops the reference that schedule() kept in source_ after attaching; the context holds its own
  // until the source is destroyed.
  if (source_) g_source_unref(source_);
}

void WorkItem::cancel() {
  // The flag is set before the lock is taken, because fire() and ManualClock::advance() read it
  // without the lock and stop at their next check.
  cancelled_.store(true);
  std::lock_guard<std::mutex> guard(mutex_);
  if (source_) g_source_destroy(source_);
}

// data is the heap shared_ptr that schedule() gave the source, so the item stays alive through the
// call; returning G_SOURCE_REMOVE destroys the source, whose destroy notify deletes that
// shared_ptr.
int WorkItem::fire(void* data) {
  handover::received(data);
  auto& item = *static_cast<std::shared_ptr<WorkItem>*>(data);
  if (item->cancelled_.load()) return G_SOURCE_REMOVE;
  if (item->task_) item->task_();
  // A repeating item that cancels itself from its own task stops here instead of firing once more.
  if (item->repeating_.load() && !item->cancelled_.load()) return G_SOURCE_CONTINUE;
  // A one-shot item lets go of its closure (and what it captured) once it ran.
  item->task_ = nullptr;
  return G_SOURCE_REMOVE;
}

// ---- EventQueue ----

EventQueue::EventQueue(std::string label, GMainContext* context)
    : label_(std::move(label)), context_(context) {}

EventQueue::~EventQueue() {
  std::shared_ptr<ManualClock> clock;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    clock = clock_;
  }
  if (clock) clock->forget(this);
}

void EventQueue::useClock(std::shared_ptr<ManualClock> clock) {
  std::lock_guard<std::mutex> guard(mutex_);
  clock_ = std::move(clock);
}

bool EventQueue::isCurrent() const { return threadId_.load() == std::this_thread::get_id(); }

void EventQueue::checkCurrent(const char* where) const {
  if (isCurrent()) return;
  std::fprintf(stderr, "%s ran off its queue %s\n", where, label_.c_str());
  std::abort();
}

// Only the first task of a batch attaches an idle source; later ones join tasks_ while
// drainScheduled_ is true and run in the same drain.
void EventQueue::async(Task task) {
  std::lock_guard<std::mutex> guard(mutex_);
  tasks_.push_back(std::move(task));
  if (drainScheduled_) return;
  drainScheduled_ = true;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &EventQueue::drain, this, nullptr);
  g_source_attach(source, context_);
  g_source_unref(source);
}

int EventQueue::drain(void* data) {
  auto* self = static_cast<EventQueue*>(data);
  // The lock is held only to pop, so a running task may call async() on this queue and its task
  // runs in this same pass; drainScheduled_ is cleared only under the lock when tasks_ is empty,
  // so a concurrent push is either popped here or schedules a new source.
  for (;;) {
    Task task;
    {
      std::lock_guard<std::mutex> guard(self->mutex_);
      if (self->tasks_.empty()) {
        self->drainScheduled_ = false;
        return G_SOURCE_REMOVE;
      }
      task = std::move(self->tasks_.front());
      self->tasks_.pop_front();
    }
    if (task) task();
  }
}

// On the queue's own thread the task runs inline, since waiting for its own drain would never end;
// otherwise the locals captured by reference stay valid because the caller does not return until
// finished is set.
void EventQueue::sync(const Task& task) {
  if (isCurrent()) {
    task();
    return;
  }
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  async([&] {
    task();
    std::lock_guard<std::mutex> guard(mutex);
    finished = true;
    done.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex);
  done.wait(lock, [&] { return finished; });
}

std::shared_ptr<WorkItem> EventQueue::schedule(std::chrono::milliseconds delay, bool repeat,
                                               Task task) {
  std::shared_ptr<WorkItem> item(new WorkItem());
  item->task_ = std::move(task);
  item->repeating_ = repeat;
  // Repeating timers get at least 1 ms: every(0ms) stores 1 ms, after(0ms) keeps 0.
  item->interval_ = std::max(delay, std::chrono::milliseconds(repeat ? 1 : 0));
  std::shared_ptr<ManualClock> clock;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    clock = clock_;
  }
  if (clock) {
    // Work that queues itself again with no delay still waits for the next
    // step of the clock, so advance() ends.
    clock->add(item, this, std::max(item->interval_, std::chrono::milliseconds(1)));
    return item;
  }
  // The GLib timeout uses delay clamped at zero, not interval_.
  GSource* source = g_timeout_source_new(static_cast<guint>(std::max<int64_t>(0, delay.count())));
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  // The source keeps the item alive until it is destroyed; the item keeps a
  // reference on the source so that cancel() can destroy it from any thread.
  auto* handle = new std::shared_ptr<WorkItem>(item);
  g_source_set_callback(source, &WorkItem::fire, handle, [](void* data) {
    handover::received(data);
    delete static_cast<std::shared_ptr<WorkItem>*>(data);
  });
  {
    std::lock_guard<std::mutex> guard(item->mutex_);
    item->source_ = source;
  }
  handover::send(handle);
  g_source_attach(source, context_);
  return item;
}

std::shared_ptr<WorkItem> EventQueue::after(std::chrono::milliseconds delay, Task task) {
  return schedule(delay, false, std::move(task));
}

std::shared_ptr<RepeatingTimer> EventQueue::every(std::chrono::milliseconds interval, Task task) {
  return schedule(interval, true, std::move(task));
}

// ---- ManualClock ----

std::chrono::milliseconds ManualClock::now() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return now_;
}

void ManualClock::add(std::shared_ptr<WorkItem> item, EventQueue* queue,
                      std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> guard(mutex_);
  due_.emplace(now_ + delay, Entry{std::move(item), queue});
}

void ManualClock::forget(EventQueue* queue) {
  std::lock_guard<std::mutex> guard(mutex_);
  for (auto it = due_.begin(); it != due_.end();) {
    it = it->second.queue == queue ? due_.erase(it) : std::next(it);
  }
}

// Runs due entries in due order, one at a time, setting now_ to each due time before its task runs
// through the queue's sync(). A repeating item is re-added at now_ plus its interval first, so it
// can fire again in the same step. Example: a 30 ms timer from 0 with advance(100) fires at 30, 60
// and 90, and now() ends at 100.
void ManualClock::advance(std::chrono::milliseconds step) {
  std::chrono::milliseconds until;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    until = now_ + step;
  }
  for (;;) {
    Entry entry;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      auto first = due_.begin();
      if (first == due_.end() || first->first > until) {
        now_ = until;
        return;
      }
      now_ = first->first;
      entry = std::move(first->second);
      due_.erase(first);
      // A cancelled entry is dropped and not re-added, which ends a repeating item.
      if (entry.item->cancelled()) continue;
      if (entry.item->repeating_.load()) {
        due_.emplace(now_ + entry.item->interval_, Entry{entry.item, entry.queue});
      }
    }
    // The queue is still there: it forgets its entries when it ends.
    entry.queue->sync([item = entry.item] {
      if (item->cancelled()) return;
      if (item->task_) item->task_();
      if (!item->repeating_.load()) item->task_ = nullptr;
    });
  }
}

// ---- SerialQueue ----

SerialQueue::SerialQueue(std::string label) : EventQueue(std::move(label), g_main_context_new()) {
  // The constructor waits until the thread has pushed the context and recorded its id, so
  // isCurrent() and sync() are right as soon as it returns; mutex, ready and started live on this
  // stack only until then.
  loop_ = g_main_loop_new(context(), FALSE);
  std::mutex mutex;
  std::condition_variable ready;
  bool started = false;
  thread_ = std::thread([this, &mutex, &ready, &started] {
    setThreadName(this->label());
    g_main_context_push_thread_default(context());
    setThread(std::this_thread::get_id());
    {
      std::lock_guard<std::mutex> guard(mutex);
      started = true;
      ready.notify_all();
    }
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context());
  });
  std::unique_lock<std::mutex> lock(mutex);
  ready.wait(lock, [&] { return started; });
}

SerialQueue::~SerialQueue() {
  GMainLoop* loop = loop_;
  // Quitting through async() puts the quit behind every task already queued, so those run before
  // the join.
  async([loop] { g_main_loop_quit(loop); });
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();  // Misuse; never block on ourselves.
    } else {
      thread_.join();
    }
  }
  g_main_loop_unref(loop_);
  g_main_context_unref(context());
}

// ---- MainQueue ----

MainQueue::MainQueue() : EventQueue("main", g_main_context_default()) {
  loop_ = g_main_loop_new(context(), FALSE);
  // run() records the thread again, as the shared queue may be made on one thread and run on
  // another.
  setThread(std::this_thread::get_id());
}

MainQueue& MainQueue::shared() {
  static MainQueue* queue = new MainQueue();  // Lives for the process.
  return *queue;
}

void MainQueue::run() {
  setThread(std::this_thread::get_id());
  g_main_loop_run(loop_);
}

void MainQueue::quit() { g_main_loop_quit(loop_); }

// ---- ConcurrentQueue ----

namespace ConcurrentQueue {
namespace {
// At most max(2, processor count) tasks run at once; each is owned by a unique_ptr and destroyed
// after it runs.
GThreadPool* pool() {
  static GThreadPool* shared = g_thread_pool_new(
      [](gpointer data, gpointer) {
        handover::received(data);
        std::unique_ptr<Task> task(static_cast<Task*>(data));
        (*task)();
      },
      nullptr, static_cast<int>(std::max(2u, g_get_num_processors())), FALSE, nullptr);
  return shared;
}
}  // namespace

void async(Task task) {
  auto* handed = new Task(std::move(task));
  handover::send(handed);
  g_thread_pool_push(pool(), handed, nullptr);
}
}  // namespace ConcurrentQueue

}  // namespace vorn
