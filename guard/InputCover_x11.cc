/*
 * Implements the X11 input cover with XInput 2. raise() grabs every enabled non-XTest slave
 * pointer and keyboard on the root window, and lower() releases the grabs recorded in grabbed_. A
 * handler on the shared connection sees hierarchy changes and grabs newly added or enabled local
 * devices while up_. It also receives the grabbed devices' motion, button and key events, which
 * are classified into LocalInput and passed to the blocked callback. makeX11InputCover builds the
 * cover only when XInput 2.2 is available.
 */
#include "InputCover_x11.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <cstring>
#include <set>

namespace vorn::guard {
namespace {

class X11InputCover : public InputCover {
 public:
  X11InputCover(XConnection& connection, int opcode) : x_(connection), opcode_(opcode) {
    Display* display = x_.display();
    // With only-if-exists set to True, the atom is None when the server has no such atom, and
    // isXTest then falls back to device names.
    xtestAtom_ = XInternAtom(display, "XTEST Device", True);
    // Device hierarchy changes are watched for the process's life, so that a
    // device plugged in while the cover is up is grabbed too.
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_HierarchyChanged);
    XIEventMask mask{XIAllDevices, sizeof(bits), bits};
    XISelectEvents(display, x_.root(), &mask, 1);
    XFlush(display);
    x_.addHandler([this](XEvent& event) { onEvent(event); });
  }

  bool raise(std::function<void(LocalInput)> blocked) override {
    // The callback and up_ are set before grabbing, so hot-plug grabs and events during the loop
    // are already handled.
    blocked_ = std::move(blocked);
    up_ = true;
    bool all = true;
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(x_.display(), XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
      if (!isLocal(devices[i])) continue;
      // One failed grab makes the result false, but the other devices stay grabbed.
      if (!grab(devices[i].deviceid)) all = false;
    }
    XIFreeDeviceInfo(devices);
    return all;
  }

  void lower() override {
    up_ = false;
    // Only devices this object grabbed are released, and the set is emptied so a later raise grabs
    // afresh.
    for (int id : grabbed_) XIUngrabDevice(x_.display(), id, CurrentTime);
    grabbed_.clear();
    // Wait until the server has let go, so the "cover" reply means local
    // input flows again.
    XSync(x_.display(), False);
  }

 private:
  bool isXTest(int deviceId, const char* name) {
    if (xtestAtom_ != None) {
      Atom type = None;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XIGetProperty(x_.display(), deviceId, xtestAtom_, 0, 1, False, AnyPropertyType, &type,
                        &format, &items, &after, &data) == Success) {
        // A property whose first byte is non-zero marks an XTest device, and data is freed on
        // every success path.
        bool set = type != None && items > 0 && data && data[0] != 0;
        if (data) XFree(data);
        // A found property decides; when it is absent or the call fails, the device name is tried
        // instead.
        if (type != None) return set;
      }
    }
    return name && std::strstr(name, "XTEST") != nullptr;
  }

  bool isLocal(const XIDeviceInfo& device) {
    // Master devices and floating slaves are never grabbed, only slaves attached to a master.
    if (device.use != XISlavePointer && device.use != XISlaveKeyboard) return false;
    if (!device.enabled) return false;
    return !isXTest(device.deviceid, device.name);
  }

  bool grab(int deviceId) {
    if (grabbed_.count(deviceId)) return true;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_Motion);
    XISetMask(bits, XI_ButtonPress);
    XISetMask(bits, XI_ButtonRelease);
    XISetMask(bits, XI_KeyPress);
    XISetMask(bits, XI_KeyRelease);
    XIEventMask mask{deviceId, sizeof(bits), bits};
    Status status = XIGrabDevice(x_.display(), deviceId, x_.root(), CurrentTime, None,
                                 XIGrabModeAsync, XIGrabModeAsync, False, &mask);
    if (status != GrabSuccess) return false;
    grabbed_.insert(deviceId);
    return true;
  }

  void onEvent(XEvent& event) {
    // Only XInput generic events are handled here, and the cookie data is freed after use.
    if (event.type != GenericEvent || event.xcookie.extension != opcode_) return;
    XGenericEventCookie* cookie = &event.xcookie;
    if (!XGetEventData(x_.display(), cookie)) return;
    switch (cookie->evtype) {
      case XI_HierarchyChanged:
        onHierarchy(*static_cast<XIHierarchyEvent*>(cookie->data));
        break;
      case XI_Motion:
      case XI_ButtonPress:
      case XI_ButtonRelease:
      case XI_KeyPress:
      case XI_KeyRelease:
        onDeviceEvent(cookie->evtype, *static_cast<XIDeviceEvent*>(cookie->data));
        break;
      default:
        break;
    }
    XFreeEventData(x_.display(), cookie);
  }

  void onHierarchy(const XIHierarchyEvent& event) {
    if (!up_) return;
    for (int i = 0; i < event.num_info; ++i) {
      const XIHierarchyInfo& info = event.info[i];
      // Removals and detaches are skipped; an added, enabled or attached device is queried again
      // and grabbed when it is local.
      if (!(info.flags & (XISlaveAdded | XIDeviceEnabled | XISlaveAttached))) continue;
      int count = 0;
      XIDeviceInfo* device = XIQueryDevice(x_.display(), info.deviceid, &count);
      if (device && count == 1 && isLocal(*device)) grab(info.deviceid);
      if (device) XIFreeDeviceInfo(device);
    }
    XFlush(x_.display());
  }

  void onDeviceEvent(int type, const XIDeviceEvent& event) {
    // Only events of devices grabbed here are reported, and only while the cover is up.
    if (!up_ || !grabbed_.count(event.deviceid) || !blocked_) return;
    blocked_(classify(type, event));
  }

  LocalInput classify(int type, const XIDeviceEvent& event) {
    switch (type) {
      case XI_Motion: {
        // Smooth scrolling arrives as motion on the scroll axes only.
        bool moved = (event.valuators.mask_len > 0) &&
                     (XIMaskIsSet(event.valuators.mask, 0) || XIMaskIsSet(event.valuators.mask, 1));
        return moved ? LocalInput::motion : LocalInput::scroll;
      }
      case XI_ButtonPress:
        // Buttons 4 to 7 are wheel up, down, left and right, and emulated presses come from smooth
        // scrolling.
        if (event.flags & XIPointerEmulated) return LocalInput::scroll;
        return event.detail >= 4 && event.detail <= 7 ? LocalInput::scroll : LocalInput::press;
      case XI_KeyPress:
        return classifyKey(event.detail);
      default:
        return LocalInput::release;
    }
  }

  LocalInput classifyKey(int keycode) {
    // The keysym at group 0, level 0 decides, so a key is judged by its unshifted meaning.
    KeySym sym = XkbKeycodeToKeysym(x_.display(), static_cast<KeyCode>(keycode), 0, 0);
    switch (sym) {
      case XK_Shift_L:
      case XK_Shift_R:
      case XK_Control_L:
      case XK_Control_R:
      case XK_Alt_L:
      case XK_Alt_R:
      case XK_Meta_L:
      case XK_Meta_R:
      case XK_Super_L:
      case XK_Super_R:
      case XK_Hyper_L:
      case XK_Hyper_R:
      case XK_ISO_Level3_Shift:
        return LocalInput::modifierPress;
      case XK_Caps_Lock:
      case XK_Num_Lock:
      case XK_Shift_Lock:
        return LocalInput::lockKeyPress;
      default:
        return LocalInput::press;
    }
  }

  XConnection& x_;
  int opcode_;
  Atom xtestAtom_ = None;
  bool up_ = false;
  std::set<int> grabbed_;
  std::function<void(LocalInput)> blocked_;
};

}  // namespace

std::unique_ptr<InputCover> makeX11InputCover(XConnection& connection) {
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(connection.display(), "XInputExtension", &opcode, &event, &error)) {
    return nullptr;
  }
  int major = 2, minor = 2;
  if (XIQueryVersion(connection.display(), &major, &minor) != Success) return nullptr;
  // XIQueryVersion returns the version the server agrees to, and anything under 2.2 is refused.
  if (major < 2 || (major == 2 && minor < 2)) return nullptr;
  return std::make_unique<X11InputCover>(connection, opcode);
}

}  // namespace vorn::guard
