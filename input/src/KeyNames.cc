#include "KeyNames.h"

#include <X11/keysym.h>

#include <array>
#include <utility>

namespace vorn::input {

namespace {

constexpr std::array<std::pair<std::string_view, KeySym>, 33> kNamedKeys{{
    {"Enter", XK_Return},   {"Tab", XK_Tab},
    {"Space", XK_space},    {"Backspace", XK_BackSpace},
    {"Escape", XK_Escape},  {"Delete", XK_Delete},
    {"ArrowLeft", XK_Left}, {"ArrowRight", XK_Right},
    {"ArrowDown", XK_Down}, {"ArrowUp", XK_Up},
    {"Home", XK_Home},      {"End", XK_End},
    {"PageUp", XK_Prior},   {"PageDown", XK_Next},
    {"F1", XK_F1},          {"F2", XK_F2},
    {"F3", XK_F3},          {"F4", XK_F4},
    {"F5", XK_F5},          {"F6", XK_F6},
    {"F7", XK_F7},          {"F8", XK_F8},
    {"F9", XK_F9},          {"F10", XK_F10},
    {"F11", XK_F11},        {"F12", XK_F12},
    {"Meta", XK_Super_L},   {"Control", XK_Control_L},
    {"Alt", XK_Alt_L},      {"Shift", XK_Shift_L},
    {" ", XK_space},        {"\\", XK_backslash},
    {"`", XK_grave},
}};

// Single characters whose keysym is their Latin-1 code.
constexpr std::string_view kPlainCharacters = "abcdefghijklmnopqrstuvwxyz0123456789-=[];',./";

constexpr std::array<std::pair<std::string_view, Modifier>, 4> kModifierNames{{
    {"ctrl", Modifier::control},
    {"alt", Modifier::alt},
    {"shift", Modifier::shift},
    {"cmd", Modifier::super},
}};

}  // namespace

std::optional<KeySym> KeyNames::keysymFor(std::string_view name) {
  for (const auto& [keyName, keysym] : kNamedKeys) {
    if (keyName == name) return keysym;
  }
  if (name.size() == 1 && kPlainCharacters.find(name[0]) != std::string_view::npos) {
    return static_cast<KeySym>(static_cast<unsigned char>(name[0]));
  }
  return std::nullopt;
}

std::vector<Modifier> KeyNames::modifiersFrom(const Json* value) {
  std::vector<Modifier> result;
  if (!value || !value->is_array()) return result;
  for (const auto& [name, modifier] : kModifierNames) {
    for (const auto& element : *value) {
      if (element.is_string() && element.get_ref<const std::string&>() == name) {
        result.push_back(modifier);
        break;
      }
    }
  }
  return result;
}

unsigned KeyNames::maskOf(Modifier modifier) {
  switch (modifier) {
    case Modifier::control:
      return ControlMask;
    case Modifier::alt:
      return Mod1Mask;
    case Modifier::shift:
      return ShiftMask;
    case Modifier::super:
      return Mod4Mask;
  }
  return 0;
}

KeySym KeyNames::keysymOf(Modifier modifier) {
  switch (modifier) {
    case Modifier::control:
      return XK_Control_L;
    case Modifier::alt:
      return XK_Alt_L;
    case Modifier::shift:
      return XK_Shift_L;
    case Modifier::super:
      return XK_Super_L;
  }
  return NoSymbol;
}

std::optional<Modifier> KeyNames::modifierOf(KeySym keysym) {
  switch (keysym) {
    case XK_Control_L:
    case XK_Control_R:
      return Modifier::control;
    case XK_Alt_L:
    case XK_Alt_R:
      return Modifier::alt;
    case XK_Shift_L:
    case XK_Shift_R:
      return Modifier::shift;
    case XK_Super_L:
    case XK_Super_R:
      return Modifier::super;
    default:
      return std::nullopt;
  }
}

}  // namespace vorn::input
