/*
 * Builds the toolbars from fixed tables of command ids and paints them over the skin. SetupButtons
 * turns each table entry into a CSkinToolButton or a separator and keeps both by id in maps that
 * the later lookups use. BindActions must come after it, since it walks the buttons already made
 * and gives each its command's action. A button leaves the skin to its bar and draws just its own
 * face and content, with the text colour chosen by whether a picture lies behind it.
 */
#include "ui/bars/skin_toolbar.h"

#include <QAction>
#include <QPainter>
#include <array>

#include "ui/skin/button_painting.h"
#include "ui/skin/ui_images.h"
#include "ui/skin/ui_resources.h"
#include "ui/startup.h"

namespace {

// Stands in an entry's image id; the command id then names the separator, as 32812 does for the
// edit box.
constexpr int kSep = -1;
// Mount (32883) opens the virtual-drive menu below itself.
constexpr std::array<ToolBarEntry, 13> kMainSet = {{
    {32836, 0}, {32846, 1}, {32849, 2}, {0, kSep}, {33211, 3}, {32861, 5}, {32862, 4}, {33277, 6},
    {0, kSep}, {33290, 8}, {32883, 9}, {0, kSep}, {57670, 10},
}};
constexpr std::array<ToolBarEntry, 8> kNavigationSet = {{
    {32772, 11}, {32773, 12}, {32774, 13}, {32880, kSep}, {32812, kSep}, {32881, kSep}, {32813, 14}, {32831, 15},
}};
constexpr std::array<ToolBarEntry, 13> kPlayerSet = {{
    {33132, kSep}, {33133, kSep}, {33134, 16}, {33135, 17}, {33136, 18}, {33137, 19}, {33138, kSep},
    {33139, 20}, {33140, 21}, {33141, kSep}, {33142, kSep}, {33143, kSep}, {33146, 22},
}};

// The small bars' buttons: 24 x 23, wider by the arrow for drop-downs.
constexpr int kSmallButtonWidth = 24;
constexpr int kSmallButtonHeight = 23;

// Without the picture behind it a button stands on the palette's face and takes its text colour.
bool OnPaletteFace(const QWidget* button) {
  const auto* bar = qobject_cast<const CSkinToolBar*>(button->parentWidget());
  return bar != nullptr ? !bar->Background().PaintsPicture() : SkinPicture().isNull();
}

}  // namespace

std::span<const ToolBarEntry> ToolBarButtonSet(int set) {
  switch (set) {
    case TOOLBAR_SET_MAIN: return kMainSet;
    case TOOLBAR_SET_NAVIGATION: return kNavigationSet;
    case TOOLBAR_SET_PLAYER: return kPlayerSet;
    default: return {};
  }
}

CSkinToolButton::CSkinToolButton(int commandId, int row, QWidget* parent)
    : QToolButton(parent), commandId_(commandId), row_(row) {
  setProperty("ctrlId", commandId);
  setAutoRaise(true);
  setFocusPolicy(Qt::NoFocus);
  setEnabled(false);
}

int CSkinToolButton::ItemState() const {
  int state = 0;
  if (isDown()) state |= BUTTON_STATE_PRESSED;
  if (!isEnabled()) state |= BUTTON_STATE_DISABLED;
  return state;
}

int CSkinToolButton::DropDownKind() const {
  return row_ >= 0 ? g_uiImageTable[static_cast<std::size_t>(row_)].dropDown : 0;
}

void CSkinToolButton::mousePressEvent(QMouseEvent* event) {
  // A left press on the separate part is taken here: on a button 60 pixels wide that is x 40 to
  // 59. The base class does not see that press, so the command itself does not run.
  if (DropDownKind() == 2 && event->button() == Qt::LeftButton && isEnabled() &&
      event->position().x() >= width() - kDropDownPartWidth) {
    event->accept();
    emit dropDownRequested(commandId_);
    return;
  }
  QToolButton::mousePressEvent(event);
}

bool CSkinToolButton::DrawsFace() const {
  return isEnabled() && (isDown() || isChecked() || underMouse());
}

void CSkinToolButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int state = ItemState();
  if (DrawsFace()) DrawButtonFace(painter, rect(), state & BUTTON_STATE_PRESSED, row_);
  DrawButtonContent(painter, rect(), state, row_, OnPaletteFace(this));
}

CSkinToolBar::CSkinToolBar(int set, QWidget* parent)
    : QToolBar(parent), set_(set), background_(this, set == TOOLBAR_SET_MAIN ? 24 : 16) {
  setMovable(false);
  setFloatable(false);
  setContextMenuPolicy(Qt::PreventContextMenu);
  setProperty("ctrlId", 0xE800);  // the frame's standard toolbar id
  setContentsMargins(0, 0, 0, 0);
  setFont(UiFont());
}

// The constructor of CSkinToolBar could not do this work: SizeButton is virtual, and a subclass's
// override is not reached while the base is being constructed.
bool CSkinToolBar::SetupButtons() {
  PrepareUiResources();
  bool complete = true;
  for (const ToolBarEntry& entry : ToolBarButtonSet(set_)) {
    if (entry.imageId == kSep) {
      QAction* separator = addSeparator();
      separator->setData(entry.commandId);
      // The three separators with id 0 in the main set share one key, so only the last of them
      // stays in the map.
      separators_[entry.commandId] = separator;
      continue;
    }
    const int row = FindButtonRow(entry.commandId);
    // A missing row or picture only changes the result; the button is still made, so the command
    // keeps its place.
    if (row < 0 || g_uiImageTable[static_cast<std::size_t>(row)].pixels.empty()) complete = false;
    auto* button = new CSkinToolButton(entry.commandId, row, this);
    const UiImageRow* imageRow = row >= 0 ? &g_uiImageTable[static_cast<std::size_t>(row)] : nullptr;
    if (imageRow != nullptr) {
      button->setIcon(ToolbarListIcon(row));
      button->setToolTip(QString::fromStdU16String(imageRow->label));
    }
    connect(button, &CSkinToolButton::dropDownRequested, this, &CSkinToolBar::dropDownRequested);
    addWidget(button);
    buttons_[entry.commandId] = button;
    SizeButton(button);
  }
  return complete;
}

void CSkinToolBar::SizeButton(CSkinToolButton* button) {
  const int row = button->Row();
  const int dropDown = row >= 0 ? g_uiImageTable[static_cast<std::size_t>(row)].dropDown : 0;
  // Gives 38 x 23 with a separate drop-down part, 36 x 23 when the whole button drops down and 24
  // x 23 otherwise.
  button->setFixedSize(kSmallButtonWidth + (dropDown == 2 ? 14 : dropDown == 1 ? 12 : 0), kSmallButtonHeight);
}

void CSkinToolBar::BindActions(const ActionLookup& lookup) {
  for (auto& [id, button] : buttons_) {
    QAction* action = lookup ? lookup(id) : nullptr;
    // setDefaultAction replaces the tooltip with the action's, so the label from the image table
    // is saved here and put back.
    const QString tip = button->toolTip();
    if (action != nullptr) {
      button->setDefaultAction(action);
      if (!tip.isEmpty()) button->setToolTip(tip);
    } else {
      button->setEnabled(false);
    }
  }
}

CSkinToolButton* CSkinToolBar::Button(int commandId) const {
  const auto found = buttons_.find(commandId);
  return found != buttons_.end() ? found->second : nullptr;
}

QWidget* CSkinToolBar::SeparatorWidget(int separatorId) const {
  const auto found = separators_.find(separatorId);
  return found != separators_.end() ? widgetForAction(found->second) : nullptr;
}

void CSkinToolBar::PlaceAtSeparator(int separatorId, QWidget* widget) {
  const auto found = separators_.find(separatorId);
  if (found == separators_.end()) return;
  // The separator marks the position, so it is removed only after the widget was inserted before
  // it. Storing the new action under the same id lets SeparatorWidget find the widget.
  QAction* placed = insertWidget(found->second, widget);
  placed->setData(separatorId);
  removeAction(found->second);
  separators_[separatorId] = placed;
}

void CSkinToolBar::DropBackground() { background_.Drop(); }

void CSkinToolBar::ReloadBackground() { background_.Reload(); }

int CSkinToolBar::ButtonHeight() const {
  for (const ToolBarEntry& entry : ToolBarButtonSet(set_)) {
    // Separator ids are not in buttons_, so the player bar, whose set starts with two separators,
    // is measured at button 33134. Before SetupButtons the bar's own height is returned.
    if (const CSkinToolButton* button = Button(entry.commandId)) return button->height();
  }
  return height();
}

void CSkinToolBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  background_.Paint(painter, 0, 0, width() - 1, height() - 1);
}
