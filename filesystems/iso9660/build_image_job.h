// The job that writes the current (or the callbacks') document as a disc image: it prepares
// the tree, plans the layout, builds the path tables and writes the image, and stops before
// writing anything when a step before the write fails.
#pragma once

struct ProgressCallbacks;

// Nonzero on success; 0 with the cause in g_lastErrorCode. `callbacks` may be null (console
// mode or a caller without a progress display).
int BuildImageJob(ProgressCallbacks* callbacks);
