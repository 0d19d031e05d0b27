/*
 * Decides which handler answers a command id and keeps the id's shared QAction in step with it.
 * The state queries and Execute all pick their entry through Find, so they agree on the level that
 * answers. Changes to the table or the active view do not touch the actions directly; they request
 * a refresh, which the timer delivers once control is back in the event loop.
 */
#include "ui/commands/command_registry.h"

#include <QAction>
#include <QTimer>
#include <QWidget>
#include <set>

CommandRegistry::CommandRegistry(QObject* parent) : QObject(parent), refreshTimer_(new QTimer(this)) {
  refreshTimer_->setSingleShot(true);
  refreshTimer_->setInterval(0);
  connect(refreshTimer_, &QTimer::timeout, this, &CommandRegistry::Refresh);
}

CommandRegistry::~CommandRegistry() = default;

void CommandRegistry::Register(int id, Handler handler, Rule enabled, Rule checked, CommandLevel level) {
  Entry& entry = levels_[static_cast<int>(level)][id];
  entry.handler = std::move(handler);
  entry.enabled = std::move(enabled);
  entry.checked = std::move(checked);
  entry.view = nullptr;
  RequestRefresh();
}

// The view level holds one entry per id, so registering the id for a second view replaces the
// first view's entry.
void CommandRegistry::RegisterForView(QWidget* view, int id, Handler handler, Rule enabled) {
  Entry& entry = levels_[static_cast<int>(CommandLevel::kView)][id];
  entry.handler = std::move(handler);
  entry.enabled = std::move(enabled);
  entry.checked = {};
  entry.view = view;
  RequestRefresh();
}

void CommandRegistry::Unregister(int id, CommandLevel level) {
  levels_[static_cast<int>(level)].erase(id);
  RequestRefresh();
}

void CommandRegistry::SetActiveView(QWidget* view) {
  if (activeView_ == view) return;
  activeView_ = view;
  RequestRefresh();
}

// An inactive view's entry or an empty handler falls through to the next level, but a disabled
// command does not: the first match decides. The null test on the view matters after the view was
// destroyed, as its pointer would otherwise equal an unset activeView_.
const CommandRegistry::Entry* CommandRegistry::Find(int id) const {
  for (int level = 0; level < 3; ++level) {
    const auto found = levels_[level].find(id);
    if (found == levels_[level].end() || !found->second.handler) continue;
    // A view's handler answers only while its view is the active one.
    if (level == static_cast<int>(CommandLevel::kView) &&
        (found->second.view == nullptr || found->second.view != activeView_)) {
      continue;
    }
    return &found->second;
  }
  return nullptr;
}

bool CommandRegistry::Has(int id) const { return Find(id) != nullptr; }

bool CommandRegistry::IsEnabled(int id) const {
  const Entry* entry = Find(id);
  if (entry == nullptr) return false;
  return !entry->enabled || entry->enabled();
}

bool CommandRegistry::IsChecked(int id) const {
  const Entry* entry = Find(id);
  return entry != nullptr && entry->checked && entry->checked();
}

bool CommandRegistry::IsCheckable(int id) const {
  const Entry* entry = Find(id);
  return entry != nullptr && static_cast<bool>(entry->checked);
}

std::vector<int> CommandRegistry::Ids() const {
  // An id may sit at several levels; the set lists it once and keeps the order ascending.
  std::set<int> ids;
  for (const auto& level : levels_) {
    for (const auto& [id, entry] : level) {
      if (Has(id)) ids.insert(id);
    }
  }
  return {ids.begin(), ids.end()};
}

bool CommandRegistry::Execute(int id) {
  const Entry* entry = Find(id);
  if (entry == nullptr) return false;
  if (entry->enabled && !entry->enabled()) return false;
  // A copy: the handler may register a new one for its own id (or close the window).
  const Handler run = entry->handler;
  // The handler can destroy the registry, so after run() no member is touched until this pointer
  // has been tested.
  QPointer<CommandRegistry> self(this);
  run();
  if (self == nullptr) return true;
  emit commandExecuted(id);
  RequestRefresh();
  return true;
}

QAction* CommandRegistry::Action(int id) {
  if (QAction* existing = FindAction(id)) return existing;
  auto* action = new QAction(this);
  action->setData(id);
  actions_[id] = action;
  // A toolbar button or shortcut runs the command; checkable actions flip themselves on a
  // click, so their state is put back from the rule right after.
  connect(action, &QAction::triggered, this, [this, id, action] {
    (void)Execute(id);
    UpdateAction(id, action);
  });
  UpdateAction(id, action);
  return action;
}

QAction* CommandRegistry::FindAction(int id) const {
  const auto found = actions_.find(id);
  return found != actions_.end() ? found->second : nullptr;
}

void CommandRegistry::UpdateAction(int id, QAction* action) const {
  action->setEnabled(IsEnabled(id));
  const bool checkable = IsCheckable(id);
  action->setCheckable(checkable);
  // setChecked has no effect on an action that is not checkable, hence the order. It emits
  // toggled, not triggered, so the command does not run again.
  if (checkable) action->setChecked(IsChecked(id));
}

void CommandRegistry::RequestRefresh() {
  if (!refreshTimer_->isActive()) refreshTimer_->start();
}

void CommandRegistry::Refresh() {
  // A direct call also serves a pending request, so the timer need not fire for it.
  refreshTimer_->stop();
  for (const auto& [id, action] : actions_) UpdateAction(id, action);
  emit refreshed();
}
