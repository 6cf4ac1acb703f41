/*
 * Runs the polkit owner check as a chain of asynchronous callbacks. check() allocates a Pending
 * that holds the caller's callback. gotAuthority obtains the authority and starts an authorization
 * check for this process and user, and gotResult reads the answer. Each path ends in finish(),
 * which releases the authority, frees the Pending and then calls the callback. The callback gets
 * true only when polkit reported the process authorized.
 */
#include "owner_check_polkit.h"

#include <polkit/polkit.h>
#include <unistd.h>

namespace vorn::guard {
namespace {

struct Pending {
  std::function<void(bool)> done;
  PolkitAuthority* authority = nullptr;
};

class PolkitOwnerCheck : public OwnerCheck {
 public:
  // The callbacks run on the main context, the thread-default one of the caller.
  void check(std::function<void(bool)> done) override {
    // Owned by the callback chain alone: finish() is the only place it is deleted.
    auto* pending = new Pending{std::move(done)};
    polkit_authority_get_async(nullptr, &PolkitOwnerCheck::gotAuthority, pending);
  }

 private:
  // The callback is moved out before the delete because it lives inside the Pending. It runs last,
  // so it may start another check.
  static void finish(Pending* pending, bool ok) {
    if (pending->authority) g_object_unref(pending->authority);
    auto done = std::move(pending->done);
    delete pending;
    done(ok);
  }

  static void gotAuthority(GObject*, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    GError* error = nullptr;
    pending->authority = polkit_authority_get_finish(result, &error);
    if (!pending->authority) {
      g_clear_error(&error);
      return finish(pending, false);
    }
    // No polkit daemon: the authority has no owner and would never answer.
    gchar* owner = polkit_authority_get_owner(pending->authority);
    if (!owner) return finish(pending, false);
    g_free(owner);
    // The subject is this process, identified by getpid() and getuid().
    PolkitSubject* subject = polkit_unix_process_new_for_owner(getpid(), 0, getuid());
    polkit_authority_check_authorization(pending->authority, subject, kVerifyAction, nullptr,
                                         POLKIT_CHECK_AUTHORIZATION_FLAGS_ALLOW_USER_INTERACTION,
                                         nullptr, &PolkitOwnerCheck::gotResult, pending);
    g_object_unref(subject);
  }

  static void gotResult(GObject* source, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    GError* error = nullptr;
    PolkitAuthorizationResult* answer =
        polkit_authority_check_authorization_finish(POLKIT_AUTHORITY(source), result, &error);
    bool ok = false;
    // A failed call counts as not authorized: the error is freed and false is passed on.
    if (answer) {
      ok = polkit_authorization_result_get_is_authorized(answer);
      g_object_unref(answer);
    } else {
      g_clear_error(&error);
    }
    finish(pending, ok);
  }
};

}  // namespace

std::unique_ptr<OwnerCheck> makePolkitOwnerCheck() { return std::make_unique<PolkitOwnerCheck>(); }

}  // namespace vorn::guard
