/*
 * Keeps one shared UI font beside the one-time preparation; CreateUiQFont overwrites that same
 * object, so references from UiFont stay valid and see the new face.
 */
#include "ui/skin/ui_resources.h"

#include "core/language.h"
#include "core/startup_bundle.h"
#include "operations/dialogs/qt_text.h"
#include "ui/skin/ui_images.h"

namespace {

// Built on first use, so no QFont is constructed during static initialisation.
QFont& StoredUiFont() {
  static QFont font;
  return font;
}

bool g_uiResourcesPrepared = false;

}  // namespace

void CreateUiQFont() {
  const UiFontChoice choice = g_uiFont.face.empty() ? CreateUiFont({}, 0) : g_uiFont;
  QFont font(ToQString(choice.face));
  // Qt requires a point size above zero; otherwise the default size stays.
  if (choice.pointSize > 0) font.setPointSize(static_cast<int>(choice.pointSize));
  StoredUiFont() = font;
}

const QFont& UiFont() { return StoredUiFont(); }

void PrepareUiResources() {
  if (g_uiResourcesPrepared) return;
  g_uiResourcesPrepared = true;
  // A damaged item leaves the later ones empty: the bars then draw without pictures.
  if (GetBundleItem(2).empty()) UnpackResourceBundle();
  CreateUiQFont();
  PrepareUiImageTable();
}
