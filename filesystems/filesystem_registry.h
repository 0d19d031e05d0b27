// The one ordered list of the file systems built into the program: each file-system module
// fills a FileSystemLoader (core/probe.h) and is registered here, in the order in which the
// prober tries them.
#pragma once

// Registers every built-in file system with the prober; safe to call more than once.
void RegisterBuiltinFileSystems();
