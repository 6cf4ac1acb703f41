// The dispatch model every Vorn process uses, built on GLib main contexts.
//
// - EventQueue: runs closures one at a time, in the order they were queued, on
//   the thread that iterates its GMainContext. Also runs one-shot delayed work
//   items and repeating timers on that thread.
// - SerialQueue: an EventQueue with a thread of its own, e.g. "vorn.desktop.session".
// - MainQueue: the EventQueue of the main thread (GLib's default context);
//   MainQueue::run() is the process's main-thread event loop.
// - ConcurrentQueue: a process-wide pool for independent work (still frames).
//
// Guarantees: tasks queued with async() run in FIFO order; sync() runs the
// closure on the queue and returns after it ran (directly when called on the
// queue's own thread); a cancelled WorkItem or RepeatingTimer never runs its
// closure after cancel() returned on the queue's own thread, and at most one
// already-started run may still finish when cancel() is called from elsewhere.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GSource GSource;

namespace vorn {

using Task = std::function<void()>;

class EventQueue;

// A one-shot delayed closure or a repeating timer; cancel() is thread-safe and idempotent.
class WorkItem {
 public:
  ~WorkItem();
  WorkItem(const WorkItem&) = delete;
  WorkItem& operator=(const WorkItem&) = delete;

  void cancel();
  bool cancelled() const { return cancelled_.load(); }

 private:
  friend class EventQueue;
  friend class ManualClock;
  WorkItem() = default;
  static int fire(void* data);

  std::atomic<bool> cancelled_{false};
  std::atomic<bool> repeating_{false};
  std::chrono::milliseconds interval_{0};
  std::mutex mutex_;
  GSource* source_ = nullptr;
  Task task_;
};

using RepeatingTimer = WorkItem;

// Time for the delayed work of the queues that use it, moved on by hand: a
// test makes timers fire when it says so instead of waiting for them.
class ManualClock {
 public:
  std::chrono::milliseconds now() const;
  // Moves time on by `step`. Every work item due by then runs, in the order
  // of the times they are due (repeating ones as often as they fall due), each
  // on its queue, and advance() returns after the last one ran. Not on a queue
  // that uses this clock.
  void advance(std::chrono::milliseconds step);

 private:
  friend class EventQueue;
  struct Entry {
    std::shared_ptr<WorkItem> item;
    EventQueue* queue;
  };
  void add(std::shared_ptr<WorkItem> item, EventQueue* queue, std::chrono::milliseconds delay);
  void forget(EventQueue* queue);

  mutable std::mutex mutex_;
  std::chrono::milliseconds now_{0};
  std::multimap<std::chrono::milliseconds, Entry> due_;
};

class EventQueue {
 public:
  virtual ~EventQueue();
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  const std::string& label() const { return label_; }

  // Queues the closure and returns at once.
  void async(Task task);
  // Runs the closure on the queue and waits for it.
  void sync(const Task& task);
  // Runs the closure once after the delay unless cancelled first.
  std::shared_ptr<WorkItem> after(std::chrono::milliseconds delay, Task task);
  // Runs the closure every interval until cancelled.
  std::shared_ptr<RepeatingTimer> every(std::chrono::milliseconds interval, Task task);

  // Delayed work scheduled from now on runs by `clock` instead of real time
  // (for tests); null goes back to real time.
  void useClock(std::shared_ptr<ManualClock> clock);

  // True when called on the thread that serves this queue.
  bool isCurrent() const;
  // Ends the process with a message naming `where` when not called on this
  // queue's thread. For methods that belong to a queue: calling one from
  // elsewhere is a race even when it happens to work.
  void checkCurrent(const char* where) const;

  GMainContext* context() const { return context_; }

 protected:
  EventQueue(std::string label, GMainContext* context);
  void setThread(std::thread::id id) { threadId_.store(id); }

 private:
  static int drain(void* data);
  std::shared_ptr<WorkItem> schedule(std::chrono::milliseconds delay, bool repeat, Task task);

  std::string label_;
  GMainContext* context_;
  std::atomic<std::thread::id> threadId_;
  std::mutex mutex_;
  std::deque<Task> tasks_;
  bool drainScheduled_ = false;
  std::shared_ptr<ManualClock> clock_;  // Under mutex_.
};

// An event queue with its own thread. The thread name is the label cut to the
// 15 bytes Linux allows; the full label stays on the object.
class SerialQueue : public EventQueue {
 public:
  explicit SerialQueue(std::string label);
  // Runs the tasks queued before it, then ends the thread. Must not be called
  // on the queue's own thread.
  ~SerialQueue() override;

 private:
  GMainLoop* loop_;
  std::thread thread_;
};

// The main thread's queue. run() serves it until quit() is called.
class MainQueue : public EventQueue {
 public:
  static MainQueue& shared();
  void run();
  void quit();

 private:
  MainQueue();
  GMainLoop* loop_;
};

// A process-wide pool of worker threads for work that may run concurrently.
namespace ConcurrentQueue {
void async(Task task);
}

// Names the calling thread (cut to 15 bytes).
void setThreadName(const std::string& name);

}  // namespace vorn
