// The caret watch on AT-SPI2.
#include "CaretWatch.h"

#include "CaretReports.h"
#include "Emit.h"
#include "XClient.h"
#include "vorn/dispatch.h"
#include "vorn/x11_display_id.h"

#include <atspi/atspi.h>
#include <gio/gio.h>

#include <cstdio>

namespace vorn::guard {
namespace {

// Time between ticks; one extra tick also runs as soon as the watch starts.
constexpr auto kCaretTick = std::chrono::milliseconds(300);
// Timeout in milliseconds for AT-SPI calls, passed as both values of atspi_set_timeout.
constexpr int kCallTimeoutMs = 250;

// The session's accessibility switch, on the a11y bus launcher.
namespace A11ySwitch {

// Nullopt when the bus or the call fails or the value is not a boolean, so callers can tell
// unknown from off.
std::optional<bool> read() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return std::nullopt;
  std::optional<bool> result;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (reply) {
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
      result = g_variant_get_boolean(value) != FALSE;
    }
    if (value) g_variant_unref(value);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return result;
}

// True only when the Set call got a reply.
bool write(bool on) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
      g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(on)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
  g_object_unref(bus);
  return reply != nullptr;
}

}  // namespace A11ySwitch

std::optional<Rect> rectOf(AtspiRect* r) {
  if (!r) return std::nullopt;
  // Copies the rect into doubles and frees it, so every AtspiRect passed in is consumed.
  Rect result{double(r->x), double(r->y), double(r->width), double(r->height)};
  g_free(r);
  return result;
}

bool hasState(AtspiStateSet* set, AtspiStateType state) {
  return set && atspi_state_set_contains(set, state);
}

}  // namespace

// State used from tasks on the watch's queue: set(), the destructor, the timer ticks and the focus
// listener, whose main context is that queue's. Callbacks hold it weakly, so one arriving after it
// is gone does nothing.
struct CaretWatch::State {
  explicit State(SerialQueue& q) : queue(q) {}

  SerialQueue& queue;
  // Each watch starts its field numbers at a random value.
  CaretReports reports{CaretReports::randomField()};
  bool connected = false;   // The accessibility bus is reachable.
  bool switchedOn = false;  // This watch turned IsEnabled on.
  AtspiEventListener* listener = nullptr;
  AtspiAccessible* focused = nullptr;  // Strong reference.
  std::shared_ptr<RepeatingTimer> timer;
  std::unique_ptr<XClient> x;  // For the main display's origin.

  ~State() { stop(); }

  // The new element is referenced before the old one is released, so setting the element already
  // held keeps it alive.
  void setFocused(AtspiAccessible* element) {
    if (element) g_object_ref(element);
    if (focused) g_object_unref(focused);
    focused = element;
  }

  // detail1 set means the source gained focus. A loss clears `focused` only if it came from the
  // followed element, so a late loss from an earlier element leaves the current one. The event is
  // freed in every case.
  static void onFocus(AtspiEvent* event, void* data) {
    auto* weak = static_cast<std::weak_ptr<State>*>(data);
    if (auto state = weak->lock()) {
      if (event->detail1) {
        state->setFocused(event->source);
      } else if (event->source == state->focused) {
        state->setFocused(nullptr);
      }
    }
    g_boxed_free(ATSPI_TYPE_EVENT, event);
  }

  // Safe to call repeatedly: it runs before each start and again from ~State. The switch is turned
  // off only when this watch turned it on.
  void stop() {
    if (timer) timer->cancel();
    timer.reset();
    reports.restart();
    setFocused(nullptr);
    if (listener) {
      atspi_event_listener_deregister(listener, "object:state-changed:focused", nullptr);
      g_object_unref(listener);
      listener = nullptr;
    }
    if (switchedOn) {
      A11ySwitch::write(false);
      switchedOn = false;
    }
  }

  void start(const std::shared_ptr<State>& self) {
    // Only a definite off gets switched on; an unreadable switch is left alone, and switchedOn
    // records whether the write got a reply.
    if (A11ySwitch::read() == false) switchedOn = A11ySwitch::write(true);
    // AT-SPI is set up once per state, bound to this queue's context so its callbacks run here; if
    // the bus is unreachable, each later start tries again.
    if (!connected) {
      atspi_init();
      atspi_set_main_context(queue.context());
      atspi_set_timeout(kCallTimeoutMs, kCallTimeoutMs);
      connected = atspi_get_a11y_bus() != nullptr;
    }
    if (!connected) return;
    // The listener owns a heap-allocated weak_ptr, deleted by the destroy callback when the
    // listener goes.
    listener = atspi_event_listener_new(onFocus, new std::weak_ptr<State>(self), [](void* data) {
      delete static_cast<std::weak_ptr<State>*>(data);
    });
    atspi_event_listener_register(listener, "object:state-changed:focused", nullptr);
    seedFocus();
    std::weak_ptr<State> weak = self;
    auto tick = [weak] {
      if (auto state = weak.lock()) state->tick();
    };
    // One tick right away, then one every kCaretTick.
    queue.async(tick);
    timer = queue.every(kCaretTick, tick);
  }

  // There is no system-wide focus query: look for the focused element in the
  // active windows once, then follow focus events.
  void seedFocus() {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return;
    // Applications, then their windows; only active windows are searched, and both loops stop once
    // something is focused.
    const int apps = atspi_accessible_get_child_count(desktop, nullptr);
    for (int a = 0; a < apps && !focused; ++a) {
      AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, a, nullptr);
      if (!app) continue;
      const int windows = atspi_accessible_get_child_count(app, nullptr);
      for (int w = 0; w < windows && !focused; ++w) {
        AtspiAccessible* window = atspi_accessible_get_child_at_index(app, w, nullptr);
        if (!window) continue;
        AtspiStateSet* states = atspi_accessible_get_state_set(window);
        if (hasState(states, ATSPI_STATE_ACTIVE)) findFocusedIn(window);
        if (states) g_object_unref(states);
        g_object_unref(window);
      }
      g_object_unref(app);
    }
    g_object_unref(desktop);
  }

  void findFocusedIn(AtspiAccessible* window) {
    AtspiCollection* collection = atspi_accessible_get_collection_iface(window);
    if (!collection) return;
    AtspiStateSet* wanted = atspi_state_set_new(nullptr);
    atspi_state_set_add(wanted, ATSPI_STATE_FOCUSED);
    AtspiMatchRule* rule = atspi_match_rule_new(
        wanted, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
        ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE);
    // At most one match is requested; setFocused takes its own reference, so every returned
    // element is released afterwards.
    GArray* found = atspi_collection_get_matches(
        collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, nullptr);
    if (found) {
      if (found->len > 0) setFocused(g_array_index(found, AtspiAccessible*, 0));
      for (guint i = 0; i < found->len; ++i)
        g_object_unref(g_array_index(found, AtspiAccessible*, i));
      g_array_free(found, TRUE);
    }
    g_object_unref(rule);
    g_object_unref(wanted);
    g_object_unref(collection);
  }

  // An unreadable role counts as not editable.
  bool editable(AtspiAccessible* element) {
    GError* error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(element, &error);
    if (error) {
      g_error_free(error);
      return false;
    }
    AtspiStateSet* states = atspi_accessible_get_state_set(element);
    const bool result = CaretReports::editable(
        role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_COMBO_BOX,
        role == ATSPI_ROLE_PASSWORD_TEXT, hasState(states, ATSPI_STATE_EDITABLE),
        hasState(states, ATSPI_STATE_ENABLED), hasState(states, ATSPI_STATE_SENSITIVE));
    if (states) g_object_unref(states);
    return result;
  }

  // The caret's bounds: the character at the caret, or at the end of the
  // text the previous character's right edge. Never reads the text itself.
  static std::optional<Rect> caret(AtspiAccessible* element) {
    AtspiText* text = atspi_accessible_get_text_iface(element);
    if (!text) return std::nullopt;
    GError* error = nullptr;
    const int offset = atspi_text_get_caret_offset(text, &error);
    // The count is read only if the offset was; after an error it stays 0.
    const int count = error ? 0 : atspi_text_get_character_count(text, &error);
    std::optional<Rect> result;
    if (!error && offset >= 0) {
      // An offset at or past the count means the caret is after the last character. The last
      // character's extents are used and become a zero-width line at its right edge, e.g. x=100,
      // w=8 gives x=108, w=0.
      const bool atEnd = count > 0 && offset >= count;
      auto r = rectOf(atspi_text_get_character_extents(text, atEnd ? count - 1 : offset,
                                                       ATSPI_COORD_TYPE_SCREEN, &error));
      if (!error && r) {
        if (atEnd) r = Rect{r->x + r->w, r->y, 0, r->h};
        result = r;
      }
    }
    if (error) g_error_free(error);
    g_object_unref(text);
    return result;
  }

  static std::optional<Rect> frame(AtspiAccessible* element) {
    AtspiComponent* component = atspi_accessible_get_component_iface(element);
    if (!component) return std::nullopt;
    GError* error = nullptr;
    // Any error on the extents gives no frame.
    auto r = rectOf(atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error));
    if (error) {
      g_error_free(error);
      r.reset();
    }
    g_object_unref(component);
    return r;
  }

  // Bus name and object path: the same element across events and ticks.
  static std::string identity(AtspiAccessible* element) {
    const AtspiObject* object = ATSPI_OBJECT(element);
    // A missing bus name or path becomes empty: bus ":1.5" with path "/a" gives ":1.5:/a".
    std::string id = object->app && object->app->bus_name ? object->app->bus_name : "";
    return id + ":" + (object->path ? object->path : "");
  }

  // Screen coordinates are the root window's; the protocol counts from the
  // main display's corner.
  Rect fromRoot(Rect r) {
    // The X connection opens on first use and is kept; while it can't open, each call retries and
    // the rect stays unchanged.
    if (!x) x = XClient::open();
    if (x) {
      auto all = x11::monitors(x->display());
      // The first monitor's origin is subtracted: a rect at root (2000, 300) with that monitor at
      // (1920, 0) becomes (80, 300).
      if (!all.empty()) r.x -= all.front().x, r.y -= all.front().y;
    }
    return r;
  }

  void tick() {
    std::optional<CaretFocus> focus;
    if (focused && editable(focused)) {
      AtspiAccessible* element = focused;
      // Holds its own reference during the queries, so the element stays alive even if `focused`
      // is replaced meanwhile.
      g_object_ref(element);
      focus = CaretFocus{identity(element), caret(element), frame(element)};
      g_object_unref(element);
      if (focus->caret) focus->caret = fromRoot(*focus->caret);
      if (focus->frame) focus->frame = fromRoot(*focus->frame);
    }
    if (auto message = reports.next(focus)) {
      // Messages leave this queue and are written by emit() on the main queue.
      MainQueue::shared().async([m = std::move(*message)] { emit(m); });
    }
  }
};

CaretWatch::CaretWatch()
    : queue_(std::make_unique<SerialQueue>("vorn.caret")),
      state_(std::make_shared<State>(*queue_)) {}

CaretWatch::~CaretWatch() {
  // Stops on the watch's queue, where the state is used, and waits until that is done.
  queue_->sync([this] { state_->stop(); });
  // The queue ends before the state it serves.
  queue_.reset();
  // The state is released after its queue; callbacks still holding weak references then find it
  // gone.
  state_.reset();
}

void CaretWatch::set(bool on) {
  std::weak_ptr<State> weak = state_;
  // Each call stops the watch, which clears the reports and puts the switch back, then starts it
  // again only when on; set() itself does not wait for this.
  queue_->async([weak, on] {
    auto state = weak.lock();
    if (!state) return;
    state->stop();
    if (on) state->start(state);
  });
}

}  // namespace vorn::guard
