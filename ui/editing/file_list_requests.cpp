#include "ui/editing/file_list_requests.h"

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "ui/editing/x11_connection.h"

namespace {

FileListRequestHandler g_handler;

struct ListAtoms {
  xcb_atom_t dragStatus = XCB_ATOM_NONE;
  xcb_atom_t dragSelection = XCB_ATOM_NONE;
  xcb_atom_t uriList = XCB_ATOM_NONE;
  xcb_atom_t gnomeCopiedFiles = XCB_ATOM_NONE;
};
ListAtoms g_atoms;
uint32_t g_acceptingTarget = 0;

// The target's answer to a move: its window, and bit 0 of the flags set when it takes the drop.
void NoteStatus(const xcb_client_message_event_t& status) {
  if (status.format != 32) return;
  g_acceptingTarget = (status.data.data32[1] & 1u) != 0 ? status.data.data32[0] : 0;
}

xcb_atom_t InternAtom(xcb_connection_t* c, std::string_view name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.data()), nullptr);
  const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return atom;
}

class RequestTaker : public QAbstractNativeEventFilter {
 public:
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (!g_handler || eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const uint8_t kind = event->response_type & ~0x80;
    if (kind == XCB_CLIENT_MESSAGE) {
      const auto* status = reinterpret_cast<const xcb_client_message_event_t*>(event);
      if (status->type == g_atoms.dragStatus) NoteStatus(*status);
      return false;
    }
    if (kind != XCB_SELECTION_REQUEST) return false;
    const auto* asked = reinterpret_cast<const xcb_selection_request_event_t*>(event);
    if (asked->selection != g_atoms.dragSelection) return false;
    if (asked->target != g_atoms.uriList && asked->target != g_atoms.gnomeCopiedFiles) return false;
    FileListRequest request;
    request.requestor = asked->requestor;
    request.selection = asked->selection;
    request.target = asked->target;
    // Obsolete askers name no property; the answer then goes to the target's name.
    request.property = asked->property != XCB_ATOM_NONE ? asked->property : asked->target;
    request.time = asked->time;
    request.gnomeCopiedFiles = asked->target == g_atoms.gnomeCopiedFiles;
    return g_handler(request);
  }
};

void InstallOnce(xcb_connection_t* c) {
  static bool installed = false;
  if (installed) return;
  installed = true;
  g_atoms.dragStatus = InternAtom(c, "XdndStatus");
  g_atoms.dragSelection = InternAtom(c, "XdndSelection");
  g_atoms.uriList = InternAtom(c, "text/uri-list");
  g_atoms.gnomeCopiedFiles = InternAtom(c, "x-special/gnome-copied-files");
  // Lives as long as the program's event dispatcher; installed after the toolkit's own handling
  // and the answer watch, so it sees a request first.
  static RequestTaker taker;
  QCoreApplication::instance()->installNativeEventFilter(&taker);
}

bool Succeeded(xcb_connection_t* c, xcb_void_cookie_t cookie) {
  xcb_generic_error_t* error = xcb_request_check(c, cookie);
  std::free(error);
  return error == nullptr;
}

}  // namespace

void SetFileListRequestHandler(FileListRequestHandler handler) {
  xcb_connection_t* c = X11Connection();
  if (c == nullptr || QCoreApplication::instance() == nullptr) return;
  InstallOnce(c);
  g_handler = std::move(handler);
}

bool AnswerFileListRequest(const FileListRequest& request, const QByteArray* list) {
  xcb_connection_t* c = X11Connection();
  if (c == nullptr) return false;
  bool written = false;
  // One ChangeProperty request carries the list with its header (the longer form of a big
  // request included); a longer list would take the incremental transfer, which no file list of
  // a drag needs.
  constexpr uint64_t kRequestHeaderBytes = 32;
  const uint64_t maxBytes = uint64_t{xcb_get_maximum_request_length(c)} * 4;
  if (list != nullptr && static_cast<uint64_t>(list->size()) + kRequestHeaderBytes <= maxBytes) {
    // Checked, so that an asker that went away costs an error reply here and no warning.
    written = Succeeded(c, xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                                                       request.target, 8, static_cast<uint32_t>(list->size()),
                                                       list->constData()));
  }
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = request.time;
  notify.requestor = request.requestor;
  notify.selection = request.selection;
  notify.target = request.target;
  notify.property = written ? request.property : xcb_atom_t{XCB_ATOM_NONE};
  // An event sent through the server is 32 bytes, whatever its own size.
  std::array<char, 32> sent{};
  static_assert(sizeof(notify) <= sizeof(sent));
  std::memcpy(sent.data(), &notify, sizeof(notify));
  const bool told =
      Succeeded(c, xcb_send_event_checked(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, sent.data()));
  xcb_flush(c);
  return written && told;
}

uint32_t AcceptingDropTarget() { return g_acceptingTarget; }

void ForgetDropTarget() { g_acceptingTarget = 0; }
