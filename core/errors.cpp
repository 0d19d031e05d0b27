#include "core/errors.h"

std::atomic<int> g_lastErrorCode{0};
