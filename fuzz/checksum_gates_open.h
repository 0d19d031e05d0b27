// A fuzz program's checksum gates: open by default, so that mutated inputs reach the parsers
// behind them; the gated targets close them to fuzz the rejections the release makes.
#pragma once

extern bool g_fuzzChecksumsPass;
