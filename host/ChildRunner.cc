/*
 * Spawns one child through GSubprocess, reads its stdout line by line asynchronously and writes
 * its stdin without blocking, with queued bytes kept in pending_. Every GLib callback holds a heap
 * Weak, so a destroyed runner is never touched. An exit clears the process and, unless finish()
 * set finishing_, schedules start() again with backoff. endAll() drives the main context until the
 * children end, escalating from closed input to SIGTERM to SIGKILL.
 */
#include "ChildRunner.h"

#include <gio/gio.h>
#include <gio/gunixoutputstream.h>
#include <glib-unix.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace vorn::host {

namespace {
// Holds the runner weakly across GLib's asynchronous calls.
struct Weak {
  // Each asynchronous call gets its own Weak, freed by its callback or by the source's destroy
  // notifier.
  std::weak_ptr<ChildRunner> runner;
};
// How much a child may leave unread before further commands are dropped.
constexpr size_t kMaxPending = 4 << 20;
}  // namespace

// The constructor is private, so every runner is owned by a shared_ptr; the weak_from_this() calls
// in start, readNext, flush and onExit depend on that.
std::shared_ptr<ChildRunner> ChildRunner::create(std::string name, std::vector<std::string> argv,
                                                 Callbacks callbacks) {
  return std::shared_ptr<ChildRunner>(
      new ChildRunner(std::move(name), std::move(argv), std::move(callbacks)));
}

ChildRunner::ChildRunner(std::string name, std::vector<std::string> argv, Callbacks callbacks)
    : name_(std::move(name)), argv_(std::move(argv)), callbacks_(std::move(callbacks)) {}

ChildRunner::~ChildRunner() {
  // The pending write source is destroyed first, and the cancelled read later finds the runner
  // gone and just frees its line.
  stopWriting();
  if (cancel_) {
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
  }
  if (lines_) g_object_unref(lines_);
  if (process_) g_object_unref(process_);
}

void ChildRunner::start() {
  // No-op while a child runs or after finish(), so a restart timer that fires late cannot revive a
  // runner being ended.
  if (process_ || finishing_) return;
  std::vector<const char*> args;
  for (auto& a : argv_) args.push_back(a.c_str());
  args.push_back(nullptr);
  GError* error = nullptr;
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
      G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE));
  // A process group of its own: Ctrl-C in a terminal reaches only desktop-host,
  // which then ends the child in order (a guard locks a covered screen first).
  g_subprocess_launcher_set_child_setup(
      launcher, [](gpointer) { setpgid(0, 0); }, nullptr, nullptr);
  process_ = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
  g_object_unref(launcher);
  if (!process_) {
    // A spawn failure is reported as status 127 through onExit, which also schedules another try
    // unless finishing.
    std::fprintf(stderr, "desktop-host: cannot start %s: %s\n", name_.c_str(), error->message);
    g_error_free(error);
    onExit(127);
    return;
  }
  // Reset so the new process's first valid line goes to started again.
  sawFirstLine_ = false;
  // Writes never wait for the child: what it has not taken yet waits in pending_.
  if (GOutputStream* in = g_subprocess_get_stdin_pipe(process_);
      in && G_IS_UNIX_OUTPUT_STREAM(in)) {
    g_unix_set_fd_nonblocking(g_unix_output_stream_get_fd(G_UNIX_OUTPUT_STREAM(in)), TRUE, nullptr);
  }
  // Each process gets a fresh cancellable and line stream; a read still pending from the old
  // stream sees its source differ from lines_ and drops its result.
  if (cancel_) g_object_unref(cancel_);
  cancel_ = g_cancellable_new();
  if (lines_) g_object_unref(lines_);
  lines_ = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
  g_data_input_stream_set_newline_type(lines_, G_DATA_STREAM_NEWLINE_TYPE_LF);

  g_subprocess_wait_async(
      process_, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Weak> weak(static_cast<Weak*>(data));
        GSubprocess* process = G_SUBPROCESS(source);
        g_subprocess_wait_finish(process, result, nullptr);
        // Exit code, or 128 plus the signal number: SIGKILL (9) gives 137.
        int status = g_subprocess_get_if_exited(process) ? g_subprocess_get_exit_status(process)
                                                         : 128 + g_subprocess_get_term_sig(process);
        if (auto self = weak->runner.lock()) {
          // Ignores the wait result of an earlier process once a restart has replaced process_.
          if (self->process_ == process) self->onExit(status);
        }
      },
      new Weak{weak_from_this()});
  readNext();
}

void ChildRunner::readNext() {
  g_data_input_stream_read_line_async(
      lines_, G_PRIORITY_DEFAULT, cancel_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Weak> weak(static_cast<Weak*>(data));
        gsize length = 0;
        char* text = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result,
                                                          &length, nullptr);
        auto self = weak->runner.lock();
        if (!self || G_DATA_INPUT_STREAM(source) != self->lines_) {
          g_free(text);
          return;
        }
        // A null line means end of output, an error or cancellation; reading stops here without
        // calling readNext.
        if (!text) return;  // End of output; the exit callback follows.
        auto message = JsonLine::parseObject(std::string_view(text, length));
        g_free(text);
        // Lines that are not JSON objects are skipped, and reading still continues.
        if (message) {
          if (!self->sawFirstLine_) {
            self->sawFirstLine_ = true;
            // Backoff is reset only once the child says something valid, so a child that dies
            // before its first line keeps backing off.
            self->restarts_ = 0;
            if (self->callbacks_.started) self->callbacks_.started(*message);
          } else if (self->callbacks_.line) {
            self->callbacks_.line(*message);
          }
        }
        self->readNext();
      },
      new Weak{weak_from_this()});
}

void ChildRunner::send(const Json& command) {
  if (!process_ || finishing_) return;
  auto line = JsonLine::encodeLine(command);
  if (!line) return;
  // A line that would take pending_ past 4,194,304 bytes is dropped whole, never in part. The
  // warning prints once per run of drops and is re-armed by the next accepted line.
  if (pending_.size() + line->size() > kMaxPending) {
    if (!warnedFull_) {
      std::fprintf(stderr, "desktop-host: %s does not read its input; dropping commands\n",
                   name_.c_str());
      warnedFull_ = true;
    }
    return;
  }
  warnedFull_ = false;
  pending_ += *line;
  flush();
}

void ChildRunner::flush() {
  GOutputStream* in = process_ ? g_subprocess_get_stdin_pipe(process_) : nullptr;
  // With no process, a closed pipe or a stream that cannot be polled, nothing can be written, so
  // the queue is discarded.
  if (!in || g_output_stream_is_closed(in) || !G_IS_POLLABLE_OUTPUT_STREAM(in)) {
    pending_.clear();
    return;
  }
  // A non-null writable_ means a wait for room is already armed; writing now could reorder nothing
  // but would spin, so the loop waits for that source.
  while (!pending_.empty() && !writable_) {
    GError* error = nullptr;
    gssize n = g_pollable_output_stream_write_nonblocking(
        G_POLLABLE_OUTPUT_STREAM(in), pending_.data(), pending_.size(), nullptr, &error);
    if (n > 0) {
      pending_.erase(0, static_cast<size_t>(n));
      continue;
    }
    bool wait = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
    if (error) g_error_free(error);
    if (!wait) {
      pending_.clear();  // The child is gone; its exit is reported on its own.
      return;
    }
    // The callback clears writable_ through stopWriting before flushing again, so flush can arm a
    // new source if the pipe fills once more.
    writable_ = g_pollable_output_stream_create_source(G_POLLABLE_OUTPUT_STREAM(in), nullptr);
    // Called again once the pipe has room.
    g_source_set_callback(writable_, G_SOURCE_FUNC(+[](GObject*, gpointer data) -> gboolean {
                            if (auto self = static_cast<Weak*>(data)->runner.lock()) {
                              self->stopWriting();
                              self->flush();
                            }
                            return G_SOURCE_REMOVE;
                          }),
                          new Weak{weak_from_this()},
                          [](gpointer data) { delete static_cast<Weak*>(data); });
    g_source_attach(writable_, nullptr);
    return;
  }
  // Asked to end and everything written: now its input ends.
  if (finishing_ && pending_.empty()) g_output_stream_close(in, nullptr, nullptr);
}

void ChildRunner::stopWriting() {
  if (!writable_) return;
  g_source_destroy(writable_);
  g_source_unref(writable_);
  writable_ = nullptr;
}

void ChildRunner::finish() {
  // finishing_ also makes send() and start() no-ops and stops onExit from scheduling a restart.
  finishing_ = true;
  flush();  // Closes the child's input once what is queued has been written.
}

void ChildRunner::signal(int number) {
  if (process_) g_subprocess_send_signal(process_, number);
}

// Worked timing: with graceMs 3000 and termMs 2000, SIGTERM goes out at 3 s, SIGKILL at 5 s, and
// the child is given up on just over a second after that. Each child keeps its own stage, and the
// deadlines count from one shared start.
void ChildRunner::endAll(const std::vector<Ending>& children, int termMs) {
  for (const auto& child : children) child.runner->finish();
  // Wakes the loop below at least every 50 ms.
  guint tick = g_timeout_add(
      50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const int64_t start = g_get_monotonic_time();
  enum Stage { Asked, Terminated, Killed };
  std::vector<Stage> stages(children.size(), Asked);
  std::vector<int64_t> killedAt(children.size(), 0);
  for (;;) {
    bool anyRunning = false;
    const int64_t now = g_get_monotonic_time();
    for (size_t i = 0; i < children.size(); ++i) {
      ChildRunner& runner = *children[i].runner;
      if (!runner.running()) continue;
      const int64_t graceUs = int64_t(children[i].graceMs) * 1000;
      if (stages[i] == Asked && now - start >= graceUs) {
        std::fprintf(stderr,
                     "desktop-host: %s did not end within %.1f s of its input closing; sending "
                     "SIGTERM\n",
                     runner.name().c_str(), children[i].graceMs / 1000.0);
        runner.signal(SIGTERM);
        stages[i] = Terminated;
      } else if (stages[i] == Terminated && now - start >= graceUs + int64_t(termMs) * 1000) {
        std::fprintf(stderr, "desktop-host: %s did not end on SIGTERM; killing it\n",
                     runner.name().c_str());
        runner.signal(SIGKILL);
        stages[i] = Killed;
        killedAt[i] = now;
      } else if (stages[i] == Killed && now - killedAt[i] > G_USEC_PER_SEC) {
        // Skipping anyRunning here is what lets the loop end while this child is still unreaped.
        continue;  // Not reaped a second after SIGKILL: nothing more can be done.
      }
      anyRunning = true;
    }
    if (!anyRunning) break;
    // A blocking iteration lets the wait callbacks run onExit, which clears process_ and so makes
    // running() false; the 50 ms tick keeps the deadlines checked when no events arrive.
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
}

void ChildRunner::onExit(int status) {
  // Everything tied to the dead process is dropped before ended runs, so the callback sees
  // running() false.
  stopWriting();
  pending_.clear();
  if (process_) {
    g_object_unref(process_);
    process_ = nullptr;
  }
  // Cancels the outstanding line read; start() replaces cancel_ for the next process.
  if (cancel_) g_cancellable_cancel(cancel_);
  if (callbacks_.ended) callbacks_.ended(status);
  if (finishing_) return;
  // Start again, backing off up to 5 s for a child that keeps dying.
  unsigned delay = std::min(5000, 200 << std::min(restarts_++, 5));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, delay,
      [](gpointer data) -> gboolean {
        auto* weak = static_cast<Weak*>(data);
        if (auto self = weak->runner.lock()) self->start();
        return G_SOURCE_REMOVE;
      },
      new Weak{weak_from_this()}, [](gpointer data) { delete static_cast<Weak*>(data); });
}

}  // namespace vorn::host
