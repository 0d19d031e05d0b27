// The extension's one object: at once the context-menu handler for files and folders and the
// drop handler of the program's archive type. It lives on the thread that created it; the
// count of live objects (g_shellObjectCount) is shared by all threads.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "shellext/com_interfaces.h"
#include "shellext/task_script.h"

namespace shellext {

// Live class factories and CShellExt objects; the library may be unloaded at 0.
extern std::atomic<int> g_shellObjectCount;

// The menu records one object keeps across repeated QueryContextMenu calls.
inline constexpr std::size_t kMaxMenuItems = 128;

struct ShellMenuItem {
  MenuKind kind;
  UINT commandOffset;  // command id minus the first id granted
  std::u16string caption;
  std::u16string helpText;
  std::u16string argument;
};

class CShellExt final : public IContextMenu, public IShellExtInit, public IPersistFile, public IDropTarget {
 public:
  CShellExt();
  CShellExt(const CShellExt&) = delete;
  CShellExt& operator=(const CShellExt&) = delete;

  HRESULT QueryInterface(const GUID& iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT Initialize(const void* folderIdList, IDataObject* dataObject, void* progIdKey) override;

  HRESULT QueryContextMenu(HMENU menu, UINT index, UINT firstId, UINT lastId, UINT flags) override;
  HRESULT InvokeCommand(CMINVOKECOMMANDINFO* info) override;
  HRESULT GetCommandString(uintptr_t offset, UINT type, UINT* reserved, char* name, UINT size) override;

  HRESULT GetClassID(GUID* clsid) override;
  HRESULT IsDirty() override;
  HRESULT Load(const char16_t* fileName, DWORD mode) override;
  HRESULT Save(const char16_t* fileName, BOOL remember) override;
  HRESULT SaveCompleted(const char16_t* fileName) override;
  HRESULT GetCurFile(char16_t** fileName) override;

  HRESULT DragEnter(IDataObject* dataObject, DWORD keyState, POINTL point, DWORD* effect) override;
  HRESULT DragOver(DWORD keyState, POINTL point, DWORD* effect) override;
  HRESULT DragLeave() override;
  HRESULT Drop(IDataObject* dataObject, DWORD keyState, POINTL point, DWORD* effect) override;

  // 1: items can be added; 2: archives can be extracted; 3: both.
  [[nodiscard]] int ClassifySelection() const;

 private:
  ~CShellExt();

  void AddMenuItems(HMENU submenu);
  bool AddMenuItem(HMENU submenu, MenuKind kind, std::u16string caption, std::u16string helpText, std::u16string argument);
  bool AddMenuSeparator(HMENU submenu);
  [[nodiscard]] bool HasIdLeft() const;
  const ShellMenuItem* FindMenuItem(UINT offset) const;
  HRESULT RunMenuCommand(UINT offset);

  std::atomic<ULONG> refCount_{0};
  IDataObject* dataObject_ = nullptr;
  std::vector<std::u16string> selectedFiles_;
  std::vector<std::u16string> droppedFiles_;
  std::vector<ShellMenuItem> menuItems_;
  UINT insertPosition_ = 0;
  UINT nextCommandId_ = 0;
  UINT firstCommandId_ = 0;
  UINT lastCommandId_ = 0;
  std::u16string dropTargetPath_;
  std::u16string mainProgramPath_;
};

}  // namespace shellext
