#include "OwnerCheck_polkit.h"

#include "SessionUser.h"

#include <polkit/polkit.h>
#include <unistd.h>

namespace vorn::guard {
namespace {

struct Pending {
  OwnerCheck::Done done;
  PolkitAuthority* authority = nullptr;
  PolkitSubject* subject = nullptr;
};

class PolkitOwnerCheck : public OwnerCheck {
 public:
  explicit PolkitOwnerCheck(XConnection* x) : x_(x) {}

  // The callbacks run on the main context, the thread-default one of the caller.
  void check(Done done) override {
    PolkitSubject* subject = nullptr;
    if (geteuid() != 0) {
      // This process runs in the session of the person to be checked.
      subject = polkit_unix_process_new_for_owner(getpid(), 0, getuid());
    } else {
      // Root is not who sits at the screen, and polkit lets root through
      // unasked: ask about the session's owner instead.
      auto user = findSessionUser(x_ ? x_->display() : nullptr);
      if (!user || user->uid == 0) return done(false, std::string("no-session-user"));
      subject = !user->logindSession.empty()
                    ? polkit_unix_session_new(user->logindSession.c_str())
                    : polkit_unix_process_new_for_owner(user->process, 0, user->uid);
    }
    auto* pending = new Pending{std::move(done), nullptr, subject};
    polkit_authority_get_async(nullptr, &PolkitOwnerCheck::gotAuthority, pending);
  }

 private:
  static void finish(Pending* pending, bool ok, const char* reason) {
    if (pending->authority) g_object_unref(pending->authority);
    if (pending->subject) g_object_unref(pending->subject);
    auto done = std::move(pending->done);
    delete pending;
    done(ok, reason ? std::optional<std::string>(reason) : std::nullopt);
  }

  static void ask(Pending* pending, bool interactive, GAsyncReadyCallback then) {
    polkit_authority_check_authorization(
        pending->authority, pending->subject, kVerifyAction, nullptr,
        interactive ? POLKIT_CHECK_AUTHORIZATION_FLAGS_ALLOW_USER_INTERACTION
                    : POLKIT_CHECK_AUTHORIZATION_FLAGS_NONE,
        nullptr, then, pending);
  }

  static PolkitAuthorizationResult* answer(GObject* source, GAsyncResult* result) {
    GError* error = nullptr;
    PolkitAuthorizationResult* answer =
        polkit_authority_check_authorization_finish(POLKIT_AUTHORITY(source), result, &error);
    g_clear_error(&error);
    return answer;
  }

  static void gotAuthority(GObject*, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    GError* error = nullptr;
    pending->authority = polkit_authority_get_finish(result, &error);
    if (!pending->authority) {
      g_clear_error(&error);
      return finish(pending, false, "no-polkit");
    }
    // No polkit daemon: the authority has no owner and would never answer.
    gchar* owner = polkit_authority_get_owner(pending->authority);
    if (!owner) return finish(pending, false, "no-polkit");
    g_free(owner);
    // First without asking: an answer that needs no authentication proves
    // nothing about who is at the screen.
    ask(pending, false, &PolkitOwnerCheck::gotQuietAnswer);
  }

  static void gotQuietAnswer(GObject* source, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    PolkitAuthorizationResult* quiet = answer(source, result);
    if (!quiet) return finish(pending, false, "not-authenticated");
    const bool authorized = polkit_authorization_result_get_is_authorized(quiet);
    g_object_unref(quiet);
    if (authorized) return finish(pending, false, "no-authentication");
    ask(pending, true, &PolkitOwnerCheck::gotResult);
  }

  static void gotResult(GObject* source, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    PolkitAuthorizationResult* asked = answer(source, result);
    if (!asked) return finish(pending, false, "not-authenticated");
    const bool ok = polkit_authorization_result_get_is_authorized(asked);
    // Still a challenge after asking: no agent was there to ask the person.
    const bool noAgent = !ok && polkit_authorization_result_get_is_challenge(asked);
    g_object_unref(asked);
    if (ok) return finish(pending, true, nullptr);
    finish(pending, false, noAgent ? "no-agent" : "not-authenticated");
  }

  XConnection* x_;
};

}  // namespace

std::unique_ptr<OwnerCheck> makePolkitOwnerCheck(XConnection* x) {
  return std::make_unique<PolkitOwnerCheck>(x);
}

}  // namespace vorn::guard
