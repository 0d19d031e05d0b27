// The one ordered list of every built-in file system, container and hook. Start-up calls it
// once before the first document opens; tests call it too. Calling it again is harmless: each
// registration replaces its own earlier entry.
#pragma once

void RegisterBuiltinModules();
