// The program's start-up: the process-wide services prepared in a fixed order before anything
// else runs, then the hand-over to command-line mode when the console front end started us.
// The main program links no Qt: a console run never maps a Qt library nor needs a display. The
// window lives in the module libvelmorabinder-window.so beside the program, opened only for a
// windowed start; it carries its own copy of the engines and prepares them again.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

// The file named on the command line (filled by the start-up arguments) and the per-user
// application-data folder ("<data home>/Velmorabinder"; the update check keeps its files there).
extern std::u16string g_startupFile;
// Why the task file named with "-pf"/"-pfh" was refused; the window says it once it shows.
extern std::u16string g_taskFileRefusalText;
extern std::u16string g_appDataFolder;
// GetOsKind, taken once.
extern int g_osKind;
// Two zero-filled 8,192-byte buffers for the file list's name comparison.
extern std::array<std::unique_ptr<char[]>, 2> g_sortScratch;
// 1 when the desktop asks for high contrast; the bars and menus read it.
extern int g_highContrast;

class CMainFrame;

// The process-wide services every start needs, console or window: the engines, the sort
// buffers, the application-data folder, the archive library. Ends the process when memory is
// short, and after "-vinit".
void PrepareProgram(int argc, char** argv);

// Runs start-up up to and including command-line mode. Returns only for a windowed start (or
// after "create-lang-file"); ends the process otherwise.
void RunStartup(int argc, char** argv);

// Opens the window module beside the program and runs its windowed start; the exit code of the
// window, or 2 with a message when the module cannot be opened.
int RunWindowModule(int argc, char** argv);
// The entry the window module exports (C linkage, so dlsym finds it by this name).
inline constexpr const char* kWindowModuleName = "libvelmorabinder-window.so";
inline constexpr const char* kWindowModuleEntry = "VelmorabinderRunWindow";

// The windowed half, after the QApplication exists: the start-up arguments (a file to open,
// "-auto", or a task file with "-pf"/"-pfh"; operations/task_file.h) are taken.
void PrepareWindowedStart(int argc, char** argv);
// Shows the frame maximised when the saved placement says so, else at the saved or default
// place and size.
void ShowMainFrame(CMainFrame& frame);
// True when a windowed start can show its window: a desktop session (DISPLAY or
// WAYLAND_DISPLAY), or a Qt platform chosen that draws without one (framebuffer, VNC ...);
// "offscreen" and "minimal" are no display for the program itself.
bool HasDisplayForWindow();
// True for the Qt platforms that draw into memory only ("offscreen", "minimal", with or without
// options after a colon): a window there is seen by nobody.
bool IsPlatformWithoutDisplay(std::string_view platform);
// A display as above, or a platform without one ("offscreen", "minimal") chosen for a start with
// a task file ("-pf"/"-pfh" and its path), whose steps then run headless.
bool CanRunWindow(int argc, char** argv);
