// Registers the virtual-disk containers with the partition layer, and the message shown when a
// disk that only holds changes to a parent disk is opened alone.
#include "containers/vdisk/vdisk.h"

#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/partitions.h"

namespace {

// The disk's path, then why it is refused.
void ShowDiskRefused(const ImageDocument* doc, std::u16string_view why) {
  std::u16string text = doc->imagePath;
  text += u"\r\n\r\n";
  text += GetLangString(0, why);
  AppMessageBox(text, MB_OK | MB_ICONERROR);
}

}  // namespace

void ShowParentDiskRefused(const ImageDocument* doc) {
  ShowDiskRefused(doc, u"This virtual disk only holds the changes made to its parent disk and cannot be "
                       u"opened on its own.");
}

void ShowDamagedBlockTableRefused(const ImageDocument* doc) {
  ShowDiskRefused(doc, u"The virtual disk's block table is damaged: it gives one stored block to two blocks "
                       u"of the disk.");
}

void RegisterVirtualDiskContainers() {
  RegisterDiskContainer({"VHD", OpenVhd, [](const ImageDocument* d) { return d->vhdState != nullptr ? 1 : 0; },
                         ReadVhdSectors, VhdDiskSize});
  RegisterDiskContainer({"VMDK", OpenVmdk, [](const ImageDocument* d) { return d->vmdkState != nullptr ? 1 : 0; },
                         ReadVmdkSectors, VmdkDiskSize});
  RegisterDiskContainer({"VDI", OpenVdi, [](const ImageDocument* d) { return d->vdiState != nullptr ? 1 : 0; },
                         ReadVdiSectors, VdiDiskSize});
  RegisterDocumentStateRelease(DocumentStateSlot::VhdState, FreeVhdState);
  RegisterDocumentStateRelease(DocumentStateSlot::VmdkState, FreeVmdkState);
  RegisterDocumentStateRelease(DocumentStateSlot::VdiState, FreeVdiState);
}
