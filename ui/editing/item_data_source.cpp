#include "ui/editing/item_data_source.h"

#include <sys/stat.h>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/directory_tree.h"
#include "core/errors.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/services.h"
#include "core/temp_files.h"
#include "operations/dialogs/qt_text.h"
#include "operations/extraction_engine.h"
#include "operations/selected_items.h"
#include "platform/last_error.h"
#include "platform/utf.h"

namespace {

const QString kUriList = QStringLiteral("text/uri-list");
const QString kGnomeCopied = QStringLiteral("x-special/gnome-copied-files");
const QString kOwnItems = QString::fromLatin1(kOwnItemsMimeType);

// Set while a source's items are being extracted: a request that arrives meanwhile (a target
// asking again while the engine's dialog runs) gets nothing rather than a second extraction.
bool g_renderingDropData = false;

QPointer<CItemDataSource> g_knownClipboardSource;
QPointer<CItemDataSource> g_lastDragSource;

bool IsFolderItem(const TreeEntry* entry) { return entry->folder != nullptr || entry->IsDirectory(); }

// The folder of one source's files inside the work folder, made private (mkdtemp); empty with
// the failure shown.
std::u16string MakeItemsFolder() {
  InitTempWorkFolder();
  const std::u16string work = g_tempWorkFolder;
  std::string pattern = platform::Utf16ToUtf8(work.empty() ? std::u16string(u"/tmp/") : work) + "items-XXXXXX";
  if (work.empty() || ::mkdtemp(pattern.data()) == nullptr) {
    platform::SetLastSystemError(work.empty() ? ENOENT : errno);
    const std::u16string reason = GetLastErrorText();
    AppMessageBox(platform::Utf8ToUtf16(pattern) + u"\r\n\r\n" +
                      GetLangString(0, u"Can not create directory or file. The disk maybe full or read-only.") +
                      u" " + reason,
                  MB_ICONERROR);
    g_lastErrorCode = ERR_CREATE_FOLDER;
    return {};
  }
  return platform::Utf8ToUtf16(pattern) + u"/";
}

bool Exists(const std::u16string& path) {
  struct stat info {};
  return ::lstat(platform::Utf16ToUtf8(path).c_str(), &info) == 0;
}

}  // namespace

CItemDataSource::CItemDataSource(int kind, bool cut, TreeFolder* sourceFolder)
    : kind_(kind), cut_(cut), document_(g_currentDocument), sourceFolder_(sourceFolder) {}

CItemDataSource::~CItemDataSource() = default;

void CItemDataSource::AddItem(TreeEntry* entry) {
  if (entry == nullptr || held_.count(entry) != 0) return;
  items_.push_back(entry);
  held_.insert(entry);
}

void CItemDataSource::StartDrag() {
  drag_ = true;
  dragLoop_ = true;
  g_lastDragSource = this;
}

void CItemDataSource::Detach(const TreeEntry* entry, const TreeFolder* folder) {
  std::erase_if(items_, [&](const TreeEntry* item) {
    if (item == entry) return true;
    if (folder == nullptr) return false;
    if (item->folder == folder) return true;
    for (const TreeFolder* f = item->parentFolder; f != nullptr; f = f->parentFolder == f ? nullptr : f->parentFolder) {
      if (f == folder) return true;
    }
    return false;
  });
  held_ = std::unordered_set<const TreeEntry*>(items_.begin(), items_.end());
  if (folder != nullptr && folder == sourceFolder_) sourceFolder_ = nullptr;
}

void CItemDataSource::Forget() {
  items_.clear();
  held_.clear();
  sourceFolder_ = nullptr;
  document_ = nullptr;
}

QStringList CItemDataSource::formats() const {
  if (items_.empty()) return {};
  return {kOwnItems, kUriList, kGnomeCopied};
}

bool CItemDataSource::hasFormat(const QString& mimeType) const {
  if (items_.empty()) return false;
  if (mimeType == kOwnItems) return true;
  if (mimeType != kUriList && mimeType != kGnomeCopied) return false;
  // A target asks for the files (the window system checks the format before it takes the
  // data): a source that cannot give them has no such format, and the target is refused
  // instead of getting an empty list as if that were all.
  return Render();
}

bool CItemDataSource::ExtractIntoWorkFolder() const {
  const std::u16string folder = MakeItemsFolder();
  if (folder.empty()) return false;
  ++extractions_;
  StopPlayback();
  {
    CSelectedItemList list;
    list.m_destination = folder;
    for (TreeEntry* item : items_) {
      if (item->folder != nullptr) {
        list.AddTreeEntry(item->folder);
      } else if (!item->IsDirectory()) {
        list.AddItem(item);
      }
    }
    // Paths are made relative to the folder the items come from; the folder is new, so nothing
    // is ever asked about files already there.
    g_renderingDropData = true;
    g_overwriteSilently = 1;
    g_extractBaseFolder = sourceFolder_;
    list.ExtractItems();
    g_extractBaseFolder = nullptr;
    g_overwriteSilently = 0;
    g_renderingDropData = false;
  }
  const int outcome = g_lastErrorCode.load();
  if (outcome != ERR_NONE) return false;
  QList<QUrl> urls;
  for (const TreeEntry* item : items_) {
    const std::u16string path = folder + item->name;
    // An empty folder without a record of its own is made here; the engine walks records only.
    if (IsFolderItem(item) && item->folder == nullptr) (void)CreateExtractFolder(path);
    if (!Exists(path)) {
      // The engine passed an item over without a word (a name no file may have): no list that
      // looks complete while it is not.
      platform::SetLastSystemError(ENOENT);
      AppMessageBox(path + u"\r\n\r\n" + GetLangString(1010, u"Extract failed!") + u" " + GetLastErrorText(),
                    MB_ICONERROR);
      g_lastErrorCode = ERR_WRITE_FAILED;
      return false;
    }
    urls.push_back(QUrl::fromLocalFile(ToQString(path)));
  }
  urls_ = std::move(urls);
  return true;
}

bool CItemDataSource::Render() const {
  if (extracted_) return true;
  // Not for another document, not while another operation (or this one's extraction) runs.
  if (document_ == nullptr || document_ != g_currentDocument || items_.empty()) return false;
  if (g_renderingDropData || g_progressWindow.load() != nullptr) return false;
  // A target that looks at the data while the drag is still held gets it at the drop.
  if (dragLoop_ && QGuiApplication::mouseButtons() != Qt::NoButton) return false;
  // A failure was shown once; the user's next command (which clears the error) may try again.
  if (failed_ && g_lastErrorCode.load() != ERR_NONE) return false;
  failed_ = false;
  if (!ExtractIntoWorkFolder()) {
    failed_ = true;
    return false;
  }
  extracted_ = true;
  return true;
}

QVariant CItemDataSource::retrieveData(const QString& mimeType, QMetaType type) const {
  if (mimeType == kOwnItems) return QByteArray("1");
  if (mimeType != kUriList && mimeType != kGnomeCopied) return QMimeData::retrieveData(mimeType, type);
  if (!Render()) return {};
  if (mimeType == kUriList) {
    if (type.id() == QMetaType::QByteArray) {
      QByteArray text;
      for (const QUrl& url : urls_) text += url.toEncoded() + "\r\n";
      return text;
    }
    QVariantList list;
    for (const QUrl& url : urls_) list.push_back(url);
    return list;
  }
  QByteArray text = cut_ ? "cut" : "copy";
  for (const QUrl& url : urls_) text += "\n" + url.toEncoded();
  return text;
}

CItemDataSource* ClipboardSource() {
  const QMimeData* data = QApplication::clipboard()->mimeData();
  return qobject_cast<CItemDataSource*>(const_cast<QMimeData*>(data));
}

CItemDataSource* KnownClipboardSource() { return g_knownClipboardSource.data(); }

void NoteClipboardSource(CItemDataSource* source) { g_knownClipboardSource = source; }

CItemDataSource* LastDragSource() { return g_lastDragSource.data(); }

bool IsShownCut(const TreeEntry* entry) {
  const CItemDataSource* source = g_knownClipboardSource.data();
  return source != nullptr && entry != nullptr && source->IsCut() && source->Holds(entry);
}
