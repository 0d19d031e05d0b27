/*
 * Asks the application object for its X11 interface, giving null while no application object
 * exists.
 */
#include "ui/editing/x11_connection.h"

#include <QGuiApplication>

xcb_connection_t* X11Connection() {
  auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 != nullptr ? x11->connection() : nullptr;
}
