// What the file manager hands the extension: a popup menu that records what is inserted into
// it, and a data object that offers the selected paths as a CF_HDROP file list.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "shellext/com_interfaces.h"

namespace vlshell_host {

using namespace shellext;

class HostMenu final : public IShellMenu {
 public:
  // Insertions fill this by position, as id, separator, text, submenu, so the order of the fields
  // matters. The unique_ptr makes an entry movable but not copyable.
  struct Entry {
    UINT id = 0;
    bool separator = false;
    std::u16string text;
    std::unique_ptr<HostMenu> submenu;
  };

  UINT GetItemCount() override { return static_cast<UINT>(entries_.size()); }
  BOOL ItemHasText(UINT position) override;
  BOOL InsertItem(UINT position, UINT id, const char16_t* text) override;
  BOOL InsertSeparator(UINT position, UINT id) override;
  IShellMenu* InsertSubmenu(UINT position, UINT id, const char16_t* text) override;

  // Refers to the live vector: a later insertion may invalidate iterators and entry references
  // taken from it.
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  BOOL Insert(UINT position, Entry entry);
  std::vector<Entry> entries_;
};

class HostDataObject final : public IDataObject {
 public:
  explicit HostDataObject(std::vector<std::u16string> paths);

  HRESULT QueryInterface(const GUID& iid, void** out) override;
  ULONG AddRef() override { return ++refCount_; }
  ULONG Release() override;
  HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override;
  HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT QueryGetData(FORMATETC* format) override;
  HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
  HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT EnumFormatEtc(DWORD, void**) override { return E_NOTIMPL; }
  HRESULT DAdvise(FORMATETC*, DWORD, void*, DWORD*) override { return E_NOTIMPL; }
  HRESULT DUnadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT EnumDAdvise(void**) override { return E_NOTIMPL; }

 private:
  // Private, so that Release is the way to destroy the object; an instance on the stack does not
  // compile.
  ~HostDataObject() = default;
  // Starts at 1 for whoever calls new. A receiver that keeps the object raises it to 2, and the
  // creator's own Release then leaves 1, so the object outlives the creator's use.
  std::atomic<ULONG> refCount_{1};
  // GetData gives out a raw pointer into this buffer, so it must not be resized while a medium is
  // outstanding.
  std::vector<uint8_t> block_;
};

}  // namespace vlshell_host
