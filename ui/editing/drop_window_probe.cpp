#include "ui/editing/drop_window_probe.h"

#include <cstdlib>
#include <memory>

#include "ui/editing/x11_connection.h"

namespace {

constexpr xcb_atom_t kNoAtom = XCB_ATOM_NONE;
constexpr xcb_window_t kNoWindow = XCB_WINDOW_NONE;

// Windows nest a few levels deep (root, a window manager's frame, the client, its children);
// a deeper chain is cut short.
constexpr int kMaxWindowDepth = 64;

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeReply>;

xcb_atom_t XdndAwareAtom(xcb_connection_t* c) {
  constexpr char kName[] = "XdndAware";
  // Only if it exists: no program that takes drops has named it yet otherwise.
  const ReplyPtr<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof(kName) - 1, kName), nullptr));
  return reply != nullptr ? reply->atom : kNoAtom;
}

bool TakesDrops(xcb_connection_t* c, xcb_window_t window, xcb_atom_t aware) {
  const ReplyPtr<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, aware, XCB_ATOM_ATOM, 0, 1), nullptr));
  return reply != nullptr && reply->type == XCB_ATOM_ATOM && xcb_get_property_value_length(reply.get()) > 0;
}

// The child of `window` under the pointer, or none.
xcb_window_t ChildUnderPointer(xcb_connection_t* c, xcb_window_t window) {
  const ReplyPtr<xcb_query_pointer_reply_t> reply(xcb_query_pointer_reply(c, xcb_query_pointer(c, window), nullptr));
  return reply != nullptr && reply->same_screen != 0 ? reply->child : kNoWindow;
}

xcb_window_t FirstRoot(xcb_connection_t* c) {
  const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  return screens.rem > 0 ? screens.data->root : kNoWindow;
}

}  // namespace

std::optional<uint32_t> DropTargetUnderPointer() {
  xcb_connection_t* c = X11Connection();
  if (c == nullptr) return std::nullopt;
  const xcb_atom_t aware = XdndAwareAtom(c);
  if (aware == XCB_ATOM_NONE) return kNoWindow;
  xcb_window_t window = FirstRoot(c);
  for (int depth = 0; window != XCB_WINDOW_NONE && depth < kMaxWindowDepth; ++depth) {
    if (TakesDrops(c, window, aware)) return window;
    window = ChildUnderPointer(c, window);
  }
  return kNoWindow;
}

bool SameXClient(uint32_t window, uint32_t otherWindow) {
  xcb_connection_t* c = X11Connection();
  if (c == nullptr || window == kNoWindow || otherWindow == kNoWindow) return false;
  // The server hands each connection a base of ids; the bits outside the mask name the client.
  const uint32_t clientBits = ~xcb_get_setup(c)->resource_id_mask;
  return (window & clientBits) == (otherWindow & clientBits);
}
