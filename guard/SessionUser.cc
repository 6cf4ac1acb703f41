#include "SessionUser.h"

#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <gio/gio.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

namespace vorn::guard {
namespace {

// ":0", ":0.0" and "localhost:0" name the same display for our purpose: the
// display number with the screen dropped.
std::string displayNumber(std::string name) {
  auto colon = name.rfind(':');
  if (colon == std::string::npos) return "";
  name = name.substr(colon + 1);
  return name.substr(0, name.find('.'));
}

std::optional<uid_t> uidOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "Uid:") {
      long real = -1;
      if (status >> real && real >= 0) return static_cast<uid_t>(real);
      return std::nullopt;
    }
    std::getline(status, key);
  }
  return std::nullopt;
}

GVariant* property(GDBusConnection* bus, const char* path, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.login1", path, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.login1.Session", name), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

std::optional<SessionUser> fromLogind(const std::string& ourDisplay) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
  if (!bus) return std::nullopt;
  std::optional<SessionUser> found;
  bool foundActive = false;
  GVariant* sessions = g_dbus_connection_call_sync(
      bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
      "ListSessions", nullptr, G_VARIANT_TYPE("(a(susso))"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000,
      nullptr, nullptr);
  if (sessions) {
    GVariantIter* iter = nullptr;
    g_variant_get(sessions, "(a(susso))", &iter);
    const char *id = nullptr, *user = nullptr, *seat = nullptr, *path = nullptr;
    guint32 uid = 0;
    while (g_variant_iter_next(iter, "(&su&s&s&o)", &id, &uid, &user, &seat, &path)) {
      GVariant* display = property(bus, path, "Display");
      bool ours = display && g_variant_is_of_type(display, G_VARIANT_TYPE_STRING) &&
                  displayNumber(g_variant_get_string(display, nullptr)) == ourDisplay;
      if (display) g_variant_unref(display);
      if (!ours) continue;
      GVariant* active = property(bus, path, "Active");
      bool isActive = active && g_variant_is_of_type(active, G_VARIANT_TYPE_BOOLEAN) &&
                      g_variant_get_boolean(active);
      if (active) g_variant_unref(active);
      if (!found || (isActive && !foundActive)) {
        found = SessionUser{static_cast<uid_t>(uid), id, 0};
        foundActive = isActive;
      }
    }
    g_variant_iter_free(iter);
    g_variant_unref(sessions);
  }
  g_object_unref(bus);
  return found;
}

std::optional<SessionUser> fromDisplayClients(Display* display) {
  int event = 0, error = 0;
  if (!display || !XResQueryExtension(display, &event, &error)) return std::nullopt;
  XResClientIdSpec all{0 /* every client */, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  if (XResQueryClientIds(display, 1, &all, &count, &values) != Success) return std::nullopt;
  std::vector<uid_t> uids;
  std::vector<std::pair<uid_t, pid_t>> owners;
  for (long i = 0; i < count; ++i) {
    if (XResGetClientIdType(&values[i]) != XRES_CLIENT_ID_PID) continue;
    pid_t pid = XResGetClientPid(&values[i]);
    if (pid <= 0) continue;
    if (auto uid = uidOf(pid)) {
      uids.push_back(*uid);
      owners.push_back({*uid, pid});
    }
  }
  XResClientIdsDestroy(count, values);
  auto sole = soleUser(uids);
  if (!sole) return std::nullopt;
  for (auto& [uid, pid] : owners) {
    if (uid == *sole) return SessionUser{uid, "", pid};
  }
  return std::nullopt;
}

}  // namespace

std::optional<uid_t> soleUser(const std::vector<uid_t>& uids) {
  std::set<uid_t> others;
  for (uid_t uid : uids) {
    if (uid != 0) others.insert(uid);
  }
  if (others.size() != 1) return std::nullopt;
  return *others.begin();
}

std::optional<SessionUser> findSessionUser(Display* display) {
  const char* name = display ? DisplayString(display) : std::getenv("DISPLAY");
  // A session logind knows of is the answer, even when it is root's.
  if (name) {
    if (auto user = fromLogind(displayNumber(name))) return user;
  }
  return fromDisplayClients(display);
}

}  // namespace vorn::guard
