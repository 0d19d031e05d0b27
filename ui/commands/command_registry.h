// The command table of the main window at run time: each command id has a handler and rules
// that say when it is enabled and whether it is checked. Menus, toolbars and keys run commands
// only through Execute, so a command behaves the same wherever it is chosen.
//
// Routing: a command goes first to the active view (the view that last had the keyboard focus,
// the file list at start), then to the frame, then to the application; the first of them that
// registered the id handles it and its rules decide the state.
//
// Each id has one QAction here (made on first use) that toolbars and shortcuts show; its enabled
// and checked states follow the rules. Refresh runs the rules for every action; RequestRefresh
// coalesces any number of requests into one Refresh from a 0 ms timer (after a command, on focus
// and selection changes). Menus take the states when they are about to show. UI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <map>
#include <vector>

class QAction;
class QTimer;
class QWidget;

enum class CommandLevel : int { kView = 0, kFrame = 1, kApplication = 2 };

class CommandRegistry final : public QObject {
  Q_OBJECT

 public:
  using Handler = std::function<void()>;
  using Rule = std::function<bool()>;

  explicit CommandRegistry(QObject* parent = nullptr);
  ~CommandRegistry() override;

  // Registers the handler of a command, or replaces the one registered before at that level.
  // Without an enabled rule the command is always enabled; with a checked rule it is checkable.
  void Register(int id, Handler handler, Rule enabled = {}, Rule checked = {},
                CommandLevel level = CommandLevel::kFrame);
  // A handler that answers the command only while `view` is the active view.
  void RegisterForView(QWidget* view, int id, Handler handler, Rule enabled = {});
  void Unregister(int id, CommandLevel level = CommandLevel::kFrame);

  // The view that receives commands first; views become active when they take the focus.
  void SetActiveView(QWidget* view);
  QWidget* ActiveView() const { return activeView_; }

  // True when some level handles the id.
  [[nodiscard]] bool Has(int id) const;
  // Runs the command as a menu would: false when nothing handles it or it is disabled.
  [[nodiscard]] bool Execute(int id);
  [[nodiscard]] bool IsEnabled(int id) const;
  [[nodiscard]] bool IsChecked(int id) const;
  [[nodiscard]] bool IsCheckable(int id) const;
  // Every id some level handles, ascending.
  [[nodiscard]] std::vector<int> Ids() const;

  // The command's action (owned by the registry; its text is set by whoever shows it).
  QAction* Action(int id);
  // The action when one was made, else null.
  QAction* FindAction(int id) const;

  void RequestRefresh();
  void Refresh();

 signals:
  // After a command's handler ran (tests and the status line listen).
  void commandExecuted(int id);
  // After Refresh updated the actions.
  void refreshed();

 private:
  struct Entry {
    Handler handler;
    Rule enabled;
    Rule checked;
    QPointer<QWidget> view;  // set for view-level entries
  };
  const Entry* Find(int id) const;
  void UpdateAction(int id, QAction* action) const;

  std::map<int, Entry> levels_[3];
  std::map<int, QAction*> actions_;
  QPointer<QWidget> activeView_;
  QTimer* refreshTimer_;
};
