/*
 * Keeps a JSON list of the X server's monitors, built from x11::monitors in the form
 * MonitorWatch.h gives, and reports each change through a callback. The connection's monitor
 * handler rereads the list and its lost handler supplies an empty one; both go through update,
 * which calls back only when the list differs.
 */
#include "MonitorWatch.h"

#include "vorn/x11_connection.h"
#include "vorn/x11_display_id.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace vorn::host {
namespace {

class X11MonitorWatch final : public MonitorWatch {
 public:
  X11MonitorWatch(XConnection& x, std::function<void(const Json&)> changed)
      : x_(x), changed_(std::move(changed)) {
    // The handlers are added before the first read. The initial list is stored directly, so the
    // callback fires only for later changes.
    monitorsId_ = x_.addMonitorHandler([this] { update(read()); });
    // A lost server ends the watch, not the host.
    lostId_ = x_.addLostHandler([this] { update(Json::array()); });
    list_ = read();
  }

  // Both handlers capture this, so they must be removed before the watch is destroyed.
  ~X11MonitorWatch() override {
    x_.removeHandler(monitorsId_);
    x_.removeHandler(lostId_);
  }

  Json monitors() const override { return list_; }

 private:
  Json read() {
    Json list = Json::array();
    if (x_.lost()) return list;
    for (const auto& m : x11::monitors(x_.display())) {
      list.push_back({{"id", m.id},
                      {"name", m.name},
                      {"x", m.x},
                      {"y", m.y},
                      {"w", m.width},
                      {"h", m.height},
                      {"primary", m.primary}});
    }
    return list;
  }

  // Equal lists are dropped, so a RandR event that leaves the layout unchanged, or a second loss,
  // calls no one.
  void update(Json now) {
    if (now == list_) return;
    list_ = std::move(now);
    changed_(list_);
  }

  XConnection& x_;
  std::function<void(const Json&)> changed_;
  XConnection::HandlerId monitorsId_ = 0, lostId_ = 0;
  Json list_ = Json::array();
};

}  // namespace

std::unique_ptr<MonitorWatch> makeX11MonitorWatch(XConnection* connection,
                                                  std::function<void(const Json&)> changed) {
  // No connection, a lost connection, or a server without RandR gives no watch at all.
  if (!connection || connection->lost()) return nullptr;
  int event = 0, error = 0;
  if (!XRRQueryExtension(connection->display(), &event, &error)) return nullptr;
  return std::make_unique<X11MonitorWatch>(*connection, std::move(changed));
}

}  // namespace vorn::host
