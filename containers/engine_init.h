// What every user of the engines runs once before opening a file: the window, the console run,
// the tests and the fuzz targets. Engines need the shared text-conversion buffer, the HFS+
// name-ordering tables, the AES tables and the registered readers, containers and hooks; the
// archive library is loaded apart from this, by those that open archives.
#pragma once

// Prepares the engines; false when memory is short (the caller reports it and ends). Safe to
// call more than once and from several threads: the work is done by the first call.
[[nodiscard]] bool InitEngine();
