/*
 * Lists an X display's top-level windows with their class names over a connection opened for the
 * one call. It asks the window manager's client list first and falls back to the root window's
 * children, then queries WM_CLASS for each window. A failed connection gives an empty list, and a
 * failed property read an empty class name.
 */
#include "X11Windows.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform {
namespace {

// xcb allocates replies with malloc, so they are released with free. A failed request gives a null
// reply.
template <class T>
using TXcbReply = std::unique_ptr<T, decltype(&std::free)>;

// The 1 asks only for an atom that already exists. None means that no client has ever used the
// name, so no window can carry the property.
xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  TXcbReply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, std::strlen(name), name), nullptr),
      &std::free);
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::string ClassOf(xcb_connection_t* c, xcb_window_t window) {
  TXcbReply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(
          c, xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 128), nullptr),
      &std::free);
  if (!reply || reply->format != 8) return {};
  const char* value = static_cast<const char*>(xcb_get_property_value(reply.get()));
  const size_t length = xcb_get_property_value_length(reply.get());
  // Instance name, NUL, class name, NUL.
  const void* end = std::memchr(value, '\0', length);
  if (end == nullptr) return {};
  // For "xterm", NUL, "XTerm", NUL the first NUL is at 5, so start is 6. strnlen keeps the read
  // within the value if the last NUL is missing.
  const size_t start = static_cast<const char*>(end) - value + 1;
  std::string name(value + start, strnlen(value + start, length - start));
  if (name.size() > 255) name.resize(255);
  return name;
}

}  // namespace

std::vector<TTopLevelWindow> TopLevelWindows(const std::string& display) {
  std::vector<TTopLevelWindow> windows;
  const char* name = display.empty() ? std::getenv("DISPLAY") : display.c_str();
  if (name == nullptr || *name == '\0') return windows;
  int screenNumber = 0;
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
      xcb_connect(name, &screenNumber), &xcb_disconnect);
  xcb_connection_t* c = connection.get();
  // xcb_connect returns an object even when it fails, so the error has to be asked for; the object
  // still needs its disconnect.
  if (xcb_connection_has_error(c)) return windows;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  // The display name may pick a screen: ":0.1" sets screenNumber to 1, which takes one step here.
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return windows;
  const xcb_window_t root = screens.data->root;

  std::vector<xcb_window_t> ids;
  const xcb_atom_t clientList = Atom(c, "_NET_CLIENT_LIST");
  if (clientList != XCB_ATOM_NONE) {
    TXcbReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(
            c, xcb_get_property(c, 0, root, clientList, XCB_ATOM_WINDOW, 0, 65536), nullptr),
        &std::free);
    if (reply && reply->format == 32) {
      const auto* list = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
      // The value length is in bytes and a window id takes four, so 12 bytes are three windows.
      ids.assign(list, list + xcb_get_property_value_length(reply.get()) / 4);
    }
  }
  // Also reached when the client list exists but is empty.
  if (ids.empty()) {
    TXcbReply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr), &std::free);
    if (tree) {
      const xcb_window_t* children = xcb_query_tree_children(tree.get());
      ids.assign(children, children + xcb_query_tree_children_length(tree.get()));
    }
  }
  // One round trip per window. A window closed in the meantime stays in the list with an empty
  // class name.
  for (xcb_window_t id : ids) windows.push_back({id, ClassOf(c, id)});
  return windows;
}

}  // namespace platform
