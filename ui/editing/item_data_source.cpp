#include "ui/editing/item_data_source.h"

#include <QApplication>
#include <QClipboard>

#include "core/image_document.h"
#include "ui/editing/selection_answers.h"

namespace {

const QString kUriList = QStringLiteral("text/uri-list");
const QString kGnomeCopied = QStringLiteral("x-special/gnome-copied-files");
const QString kOwnItems = QString::fromLatin1(kOwnItemsMimeType);

QPointer<CItemDataSource> g_knownClipboardSource;
QPointer<CItemDataSource> g_lastDragSource;

// The list in the asked format, from the transfer alone (the source may be gone by now).
QVariant EncodeFileList(const ItemTransfer& transfer, const QString& mimeType, QMetaType type) {
  if (mimeType == kUriList && type.id() != QMetaType::QByteArray) {
    QVariantList list;
    for (const QUrl& url : transfer.urls) list.push_back(url);
    return list;
  }
  return FileListText(transfer, mimeType != kUriList);
}

}  // namespace

CItemDataSource::CItemDataSource(int kind, bool cut, TreeFolder* sourceFolder) : transfer_(std::make_shared<ItemTransfer>()) {
  transfer_->kind = kind;
  transfer_->cut = cut;
  transfer_->document = g_currentDocument;
  transfer_->sourceFolder = sourceFolder;
  // Before any program asks for this source's files.
  WatchSelectionRequests();
}

// An extraction running for this source notices its end through the shared transfer.
CItemDataSource::~CItemDataSource() { transfer_->sourceEnded = true; }

void CItemDataSource::AddItem(TreeEntry* entry) {
  if (entry == nullptr || transfer_->held.count(entry) != 0) return;
  transfer_->items.push_back(entry);
  transfer_->held.insert(entry);
}

void CItemDataSource::StartDrag() {
  transfer_->drag = true;
  g_lastDragSource = this;
}

std::shared_ptr<ItemTransfer> CItemDataSource::Transfer() const { return transfer_; }

void CItemDataSource::Forget() {
  transfer_->items.clear();
  transfer_->held.clear();
  transfer_->sourceFolder = nullptr;
  transfer_->document = nullptr;
}

QStringList CItemDataSource::formats() const {
  if (transfer_->items.empty()) return {};
  return {kOwnItems, kUriList, kGnomeCopied};
}

bool CItemDataSource::hasFormat(const QString& mimeType) const {
  if (transfer_->items.empty()) return false;
  if (mimeType == kOwnItems) return true;
  if (mimeType != kUriList && mimeType != kGnomeCopied) return false;
  // A source that cannot give the files (another document is open, its extraction failed) has
  // no such format, and the target is refused instead of getting an empty list. The files are
  // written when the data itself is asked for: the window system goes on using the source after
  // this answer, and the extraction's loop may end the source.
  return CanRenderItemFiles(*transfer_);
}

QVariant CItemDataSource::retrieveData(const QString& mimeType, QMetaType type) const {
  if (mimeType == kOwnItems) return QByteArray("1");
  if (mimeType != kUriList && mimeType != kGnomeCopied) return QMimeData::retrieveData(mimeType, type);
  // From here on only the transfer is used: it outlives this source if the window system
  // deletes the source while the extraction's progress loop runs.
  const std::shared_ptr<ItemTransfer> transfer = transfer_;
  if (!RenderItemFiles(transfer)) return {};
  ++transfer->handedOut;
  return EncodeFileList(*transfer, mimeType, type);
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
