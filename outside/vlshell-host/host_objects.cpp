/*
 * Keeps inserted menu entries in a vector ordered by position, and serialises the path list once,
 * at construction, so that later requests lend out the same block by pointer. The insertion calls
 * all end in Insert, and GetData leaves the choice of acceptable formats to QueryGetData. The
 * reference count decides how long the data object and its block live.
 */
#include "outside/vlshell-host/host_objects.h"

#include "shellext/drop_files.h"

namespace vlshell_host {

BOOL HostMenu::ItemHasText(UINT position) {
  return position < entries_.size() && !entries_[position].separator && !entries_[position].text.empty();
}

BOOL HostMenu::Insert(UINT position, Entry entry) {
  // A position past the end appends: 7 in a menu of 2 entries becomes 2, which keeps the iterator
  // below within the vector.
  if (position > entries_.size()) position = static_cast<UINT>(entries_.size());
  entries_.insert(entries_.begin() + position, std::move(entry));
  return 1;
}

BOOL HostMenu::InsertItem(UINT position, UINT id, const char16_t* text) {
  return Insert(position, Entry{id, false, text == nullptr ? u"" : text, nullptr});
}

BOOL HostMenu::InsertSeparator(UINT position, UINT id) { return Insert(position, Entry{id, true, {}, nullptr}); }

IShellMenu* HostMenu::InsertSubmenu(UINT position, UINT id, const char16_t* text) {
  auto submenu = std::make_unique<HostMenu>();
  // Taken before the move empties the unique_ptr; it survives later growth of entries_, which
  // moves the owning pointers but not the menu.
  HostMenu* raw = submenu.get();
  Insert(position, Entry{id, false, text == nullptr ? u"" : text, std::move(submenu)});
  return raw;
}

HostDataObject::HostDataObject(std::vector<std::u16string> paths) : block_(BuildDropFilesBlock(paths)) {}

HRESULT HostDataObject::QueryInterface(const GUID& iid, void** out) {
  *out = nullptr;
  if (!(iid == IID_IUnknown) && !(iid == IID_IDataObject)) return E_NOINTERFACE;
  *out = static_cast<IDataObject*>(this);
  AddRef();
  return S_OK;
}

ULONG HostDataObject::Release() {
  const ULONG left = --refCount_;
  if (left == 0) delete this;
  return left;
}

HRESULT HostDataObject::QueryGetData(FORMATETC* format) {
  return format != nullptr && format->cfFormat == CF_HDROP && (format->tymed & TYMED_HGLOBAL) != 0 ? S_OK : E_INVALIDARG;
}

HRESULT HostDataObject::GetData(FORMATETC* format, STGMEDIUM* medium) {
  if (medium == nullptr || QueryGetData(format) != S_OK) return E_INVALIDARG;
  // The block stays ours; the medium holds a reference to us until it is released.
  AddRef();
  *medium = STGMEDIUM{TYMED_HGLOBAL, block_.data(), this};
  return S_OK;
}

}  // namespace vlshell_host
