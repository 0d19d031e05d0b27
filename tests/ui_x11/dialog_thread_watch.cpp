// Every test of this area fails on a dialog built off the window's thread.
#include "ui/dialog_thread_watch.h"
