/*
 * Serves the file manager twice over, with a submenu for selected files and with drops onto an
 * archive. For the menu, Initialize stores the selected names, QueryContextMenu classifies them
 * and records each entry under its command offset, and InvokeCommand looks the offset up and
 * launches the matching task. For a drop, Load stores the target, DragEnter gathers the names and
 * Drop launches the task. The archive work itself is left to the main program, which receives a
 * list of steps. The object starts with no references and deletes itself when the last one is
 * released.
 */
#include "shellext/shell_ext.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/language.h"
#include "operations/shell_file_types.h"
#include "platform/utf.h"
#include "shellext/archive_names.h"
#include "shellext/drop_files.h"

namespace shellext {

std::atomic<int> g_shellObjectCount{0};

namespace {

// Bit flags, so that a selection can carry both: 1 | 2 = 3.
constexpr int kClassAdd = 1;
constexpr int kClassExtract = 2;

bool IsExistingFolder(const std::u16string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a folder counts as a folder. A path that cannot be
  // examined counts as no folder.
  return ::stat(platform::Utf16ToUtf8(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int ClassifyItem(const std::u16string& path) {
  // Folders are tested before the extension, so a folder named like an archive is added and not
  // offered for extraction.
  if (IsExistingFolder(path)) return kClassAdd;
  const std::u16string_view extension = ExtensionOf(path);
  if (extension.empty()) return kClassAdd;
  return IsArchiveExtension(extension) ? kClassExtract : kClassAdd;
}

// Captions follow a language change made in the main program since the last menu.
void EnsureLanguageLoaded() {
  if (g_currentLanguageIndex < 0 || GetUiLanguageId() != g_uiLanguageId) EnumLanguageFiles();
}

// The position for the submenu: from `start`, the first entry without text (a separator), else `start`.
UINT FindMenuInsertPosition(HMENU menu, UINT start) {
  const UINT count = menu->GetItemCount();
  // With an empty menu, or with `start` on or past the last entry, there is nothing to search
  // behind it. With 5 entries, a start of 4 is returned as it is.
  if (count == 0 || start + 1 >= count) return start;
  for (UINT position = start; position < count; ++position) {
    if (!menu->ItemHasText(position)) return position;
  }
  return start;
}

std::u16string Formatted(std::u16string_view format, std::u16string_view value) {
  std::u16string text(format);
  // The text is searched, not used as a printf format, so a translation with other percent signs
  // does no harm. Just the first "%s" is replaced, and one inside the archive name stays as it is:
  // "&Add to %s" with "a.zip" gives "&Add to a.zip".
  const size_t at = text.find(u"%s");
  if (at != std::u16string::npos) text.replace(at, 2, value);
  return text;
}

}  // namespace

CShellExt::CShellExt() : mainProgramPath_(MainProgramPath()) { ++g_shellObjectCount; }

CShellExt::~CShellExt() {
  if (dataObject_ != nullptr) dataObject_->Release();
  --g_shellObjectCount;
}

HRESULT CShellExt::QueryInterface(const GUID& iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  // Each cast selects a different base subobject, so the pointers differ although the object is
  // one. IID_IUnknown is answered through the same base each time, because COM compares that
  // pointer to tell whether two interfaces belong to one object.
  if (iid == IID_IContextMenu) {
    *out = static_cast<IContextMenu*>(this);
  } else if (iid == IID_IShellExtInit || iid == IID_IUnknown) {
    *out = static_cast<IShellExtInit*>(this);
  } else if (iid == IID_IPersistFile || iid == IID_IPersist) {
    *out = static_cast<IPersistFile*>(this);
  } else if (iid == IID_IDropTarget) {
    *out = static_cast<IDropTarget*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG CShellExt::AddRef() { return ++refCount_; }

ULONG CShellExt::Release() {
  // The new count is kept in a local because refCount_ no longer exists after the delete. The
  // decrement is atomic, so a single caller sees 0.
  const ULONG left = --refCount_;
  if (left == 0) delete this;
  return left;
}

HRESULT CShellExt::Initialize(const void*, IDataObject* dataObject, void*) {
  if (dataObject_ != nullptr) {
    dataObject_->Release();
    dataObject_ = nullptr;
  }
  if (dataObject == nullptr) return E_FAIL;
  dataObject_ = dataObject;
  // The object keeps its own reference until the next Initialize or the destructor, since the
  // caller may release its one after this call.
  dataObject_->AddRef();
  // Cleared before the query, so a data object without file names leaves an empty selection and
  // not the previous one.
  selectedFiles_.clear();
  std::optional<std::vector<std::u16string>> names = QueryDropFileNames(dataObject_);
  if (!names) return E_FAIL;
  selectedFiles_ = std::move(*names);
  return S_OK;
}

int CShellExt::ClassifySelection() const {
  int flags = 0;
  for (const std::u16string& item : selectedFiles_) {
    const int itemClass = ClassifyItem(item);
    flags |= itemClass;
    // One item that is no archive settles the whole selection as add-only. For an archive followed
    // by a text file, flags go 2, then 3, then 1, and the rest is not examined.
    if (itemClass == kClassAdd) {
      flags &= ~kClassExtract;
      break;
    }
  }
  // Several archives can be extracted or packed together, so 2 becomes 3. A single archive stays
  // at 2 and gets no add entries; an empty selection stays at 0.
  if (selectedFiles_.size() > 1 && (flags & kClassExtract) != 0) flags |= kClassAdd;
  return flags;
}

HRESULT CShellExt::QueryContextMenu(HMENU menu, UINT index, UINT firstId, UINT lastId, UINT flags) {
  // A call that wants only the default entry gets nothing added. The returned S_OK also carries a
  // count of zero used ids.
  if ((flags & 0xF) != 0 && (flags & (CMF_VERBSONLY | CMF_EXPLORE)) == 0) return S_OK;
  if (menu == nullptr || firstId > lastId) return S_OK;
  EnsureLanguageLoaded();
  const UINT position = FindMenuInsertPosition(menu, index + 1);
  HMENU submenu = menu->InsertSubmenu(position, firstId, u"Velmorabinder");
  if (submenu == nullptr) return S_OK;
  firstCommandId_ = firstId;
  lastCommandId_ = lastId;
  // The submenu itself takes firstId, so its first entry has offset 1.
  nextCommandId_ = firstId + 1;
  insertPosition_ = 0;
  AddMenuItems(submenu);
  // The host reads the number of ids used from the low 16 bits and gives the next handler the ids
  // after them. With firstId 100 and two entries at 101 and 102, nextCommandId_ is 103 and the
  // result is 3.
  return static_cast<HRESULT>((nextCommandId_ - firstId) & 0xFFFF);
}

// lastCommandId_ is itself usable, hence the <=.
bool CShellExt::HasIdLeft() const { return nextCommandId_ <= lastCommandId_ && menuItems_.size() < kMaxMenuItems; }

void CShellExt::AddMenuItems(HMENU submenu) {
  const int selection = ClassifySelection();
  bool added = false;
  if ((selection & kClassExtract) != 0 && selectedFiles_.size() == 1 && IsImageExtension(ExtensionOf(selectedFiles_[0]))) {
    AddMenuItem(submenu, MenuKind::kBurn, GetLangString(30132, u"Burn..."),
                GetLangString(30133, u"Burn the selected image file to CD, DVD, or BD..."), {});
    AddMenuSeparator(submenu);
  }
  if ((selection & kClassAdd) != 0) {
    const ArchiveName archive = MakeArchiveName(selectedFiles_, DefaultArchiveExtension(), IsExistingFolder);
    // Without a usable archive name both add entries are dropped, `added` stays false and the
    // separator before the extract entries is dropped too.
    if (!archive.path.empty() && !archive.name.empty()) {
      added |= AddMenuItem(submenu, MenuKind::kAddToArchive, GetLangString(30040, u"Add to archive..."),
                           GetLangString(30130, u"Add selected items to an archive."), archive.path);
      added |= AddMenuItem(submenu, MenuKind::kAddToNamedArchive, Formatted(GetLangString(30050, u"&Add to %s"), archive.name),
                           Formatted(GetLangString(30060, u"Add selected items to %s"), archive.path), archive.path);
    }
  }
  if ((selection & kClassExtract) == 0) return;
  if (added) AddMenuSeparator(submenu);
  AddMenuItem(submenu, MenuKind::kExtractTo, GetLangString(30070, u"Extract &to"),
              GetLangString(30110, u"Extract all files in the archive."), {});
  // "Extract here" needs a folder to extract to, so it is left out when the first item has no
  // parent. The stored argument is not used by the task: ExtractTask derives the parent from the
  // selection again.
  const std::u16string parent = selectedFiles_.empty() ? std::u16string() : ParentFolder(selectedFiles_.front());
  if (!parent.empty()) {
    AddMenuItem(submenu, MenuKind::kExtractHere, GetLangString(30080, u"E&xtract here"),
                GetLangString(30100, u"Extract all files in the archive to this folder"), parent);
  }
  AddMenuItem(submenu, MenuKind::kExtractHereToFolders, GetLangString(30090, u"Extract here using file names for folders"),
              GetLangString(30120, u"Extract all files in the archive, using file names for folders"), {});
}

bool CShellExt::AddMenuItem(HMENU submenu, MenuKind kind, std::u16string caption, std::u16string helpText,
                            std::u16string argument) {
  // Ids beyond the granted range would reach other handlers' commands: such entries are left out.
  if (!HasIdLeft()) return false;
  // The record is made and the counters advance only once the menu has taken the entry, so a
  // refused insertion leaves neither a gap in the ids nor a record without an entry.
  if (!submenu->InsertItem(insertPosition_, nextCommandId_, caption.c_str())) return false;
  menuItems_.push_back(ShellMenuItem{kind, nextCommandId_ - firstCommandId_, std::move(caption), std::move(helpText),
                                     std::move(argument)});
  ++nextCommandId_;
  ++insertPosition_;
  return true;
}

bool CShellExt::AddMenuSeparator(HMENU submenu) {
  // A separator uses up an id but gets no record, so offsets may skip: after entries at 1 and 2
  // and a separator at 3, the next entry has offset 4. FindMenuItem finds nothing for 3.
  if (nextCommandId_ > lastCommandId_) return false;
  if (!submenu->InsertSeparator(insertPosition_, nextCommandId_)) return false;
  ++nextCommandId_;
  ++insertPosition_;
  return true;
}

// The pointer leads into menuItems_ and is valid until that vector next grows.
const ShellMenuItem* CShellExt::FindMenuItem(UINT offset) const {
  auto it = std::find_if(menuItems_.begin(), menuItems_.end(), [&](const ShellMenuItem& item) { return item.commandOffset == offset; });
  return it == menuItems_.end() ? nullptr : &*it;
}

HRESULT CShellExt::InvokeCommand(CMINVOKECOMMANDINFO* info) {
  // lpVerb holds either a command offset in its low 16 bits or a pointer to a verb name. Only the
  // offset form is accepted.
  if (info == nullptr || !IsIntResource(info->lpVerb)) return E_INVALIDARG;
  return RunMenuCommand(static_cast<UINT>(reinterpret_cast<uintptr_t>(info->lpVerb)));
}

HRESULT CShellExt::RunMenuCommand(UINT offset) {
  const ShellMenuItem* item = FindMenuItem(offset);
  if (item == nullptr) return E_INVALIDARG;
  // A task that cannot be handed over is not reported as run: the file manager says why.
  return LaunchTask(MenuTask(item->kind, selectedFiles_, item->argument), mainProgramPath_);
}

HRESULT CShellExt::GetCommandString(uintptr_t offset, UINT type, UINT*, char* name, UINT size) {
  if (type != GCS_VERBW && type != GCS_HELPTEXTW) return S_OK;
  if (name == nullptr || size == 0) return S_OK;
  // For the two wide types handled here the host passes a UTF-16 buffer through the char pointer,
  // and `size` counts units, not bytes.
  auto* buffer = reinterpret_cast<char16_t*>(name);
  buffer[0] = u'\0';
  // Tested before narrowing, so a large offset cannot wrap round to a recorded one. For an unknown
  // offset the caller gets the empty text set above.
  const ShellMenuItem* item = offset <= 0xFFFF ? FindMenuItem(static_cast<UINT>(offset)) : nullptr;
  if (item == nullptr) return S_OK;
  const std::u16string& text = type == GCS_VERBW ? item->caption : item->helpText;
  // One unit is kept for the terminator: a size of 8 takes at most 7 units of text and the zero.
  const size_t count = std::min<size_t>(text.size(), size - 1);
  std::copy_n(text.begin(), count, buffer);
  buffer[count] = u'\0';
  return S_OK;
}

HRESULT CShellExt::GetClassID(GUID*) { return E_NOTIMPL; }
HRESULT CShellExt::IsDirty() { return E_NOTIMPL; }
HRESULT CShellExt::Save(const char16_t*, BOOL) { return E_NOTIMPL; }
HRESULT CShellExt::SaveCompleted(const char16_t*) { return E_NOTIMPL; }
HRESULT CShellExt::GetCurFile(char16_t**) { return E_NOTIMPL; }

HRESULT CShellExt::Load(const char16_t* fileName, DWORD) {
  // Only the path is remembered, nothing is opened. The host names the file under the pointer this
  // way before the drag calls arrive.
  if (fileName != nullptr) dropTargetPath_ = fileName;
  return S_OK;
}

HRESULT CShellExt::DragEnter(IDataObject* dataObject, DWORD, POINTL, DWORD* effect) {
  // Names of an earlier drag must not survive into one that offers none, because Drop relies on
  // this list alone.
  droppedFiles_.clear();
  std::optional<std::vector<std::u16string>> names = QueryDropFileNames(dataObject);
  if (names) droppedFiles_ = std::move(*names);
  const bool any = !droppedFiles_.empty();
  if (effect != nullptr) *effect = any ? DROPEFFECT_COPY : DROPEFFECT_NONE;
  return any ? S_OK : E_INVALIDARG;
}

HRESULT CShellExt::DragOver(DWORD, POINTL, DWORD* effect) {
  if (effect != nullptr) *effect = DROPEFFECT_COPY;
  return S_OK;
}

HRESULT CShellExt::DragLeave() { return S_OK; }

HRESULT CShellExt::Drop(IDataObject*, DWORD, POINTL, DWORD* effect) {
  // The names gathered by DragEnter are used; a drop without a target or names starts nothing.
  HRESULT result = S_OK;
  if (!dropTargetPath_.empty() && !droppedFiles_.empty()) result = LaunchTask(DropTask(dropTargetPath_, droppedFiles_), mainProgramPath_);
  // A launch that failed is reported as no effect, so the drag source does not take the files as
  // copied.
  if (effect != nullptr) *effect = Succeeded(result) ? DROPEFFECT_COPY : DROPEFFECT_NONE;
  return result;
}

}  // namespace shellext
