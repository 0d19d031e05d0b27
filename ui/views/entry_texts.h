// What a row of the file list shows for a tree entry: the name (with " *" for encrypted archive
// items), the size in whole kilobytes, the type text, the date and the icon. The type text and
// icon stand in for the desktop's file-type information: they come from the shared MIME
// database by the name's extension, cached per extension, and are kept in the entry the first
// time a row needs them.
#pragma once

#include <QIcon>
#include <QString>

struct ImageDocument;
struct TreeEntry;

// The name as the list shows it.
QString EntryDisplayName(const ImageDocument* doc, const TreeEntry* entry);
// "" for folders and unknown sizes, else "(size + 1023) / 1024 KB".
QString EntrySizeText(const ImageDocument* doc, const TreeEntry* entry);
// The entry's fixed date, else the document's fixed date, else its recorded directory date;
// "" in an XBOX DVD image.
QString EntryDateText(const ImageDocument* doc, const TreeEntry* entry);
// Fills the entry's type text when it has none yet and returns it.
QString EntryTypeText(TreeEntry* entry);
// The type text of a file whose type the desktop does not know: the extension after the last
// '.' in upper case, a blank and "File"; only "File" without a '.'.
QString UnknownTypeName(const QString& name);
QIcon EntryIcon(const TreeEntry* entry);
// The icon as a cut item shows it: the desktop's disabled look.
QIcon DimmedIcon(const QIcon& icon);
// The icon of a file of that name, by its extension.
QIcon FileNameIcon(const QString& name);
QIcon FolderIcon();
QIcon VolumeIcon();
