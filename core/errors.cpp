/*
 * One atomic compare-and-swap decides which failure code stays, whatever thread reports it.
 */
#include "core/errors.h"

std::atomic<int> g_lastErrorCode{0};

void SetErrorIfNone(int code) {
  int expected = ERR_NONE;
  g_lastErrorCode.compare_exchange_strong(expected, code);
}
