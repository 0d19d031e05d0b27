// The diagnostic log: a time-stamped trace (above all of the SCSI commands sent to optical
// drives) that the user switches on. Text is collected as ANSI (Windows-1252) in 2048-byte
// blocks; each block is written as a chunked deflate stream (core/deflate_codec.h) whose byte 3
// holds the block's starting key byte and whose bytes from offset 4 on are XOR-ed with a
// rolling key byte (kLogKeyStart, advancing by kLogKeyStep after each byte, carried from block
// to block). Blocks follow one another; the last one is followed by 8 zero bytes.
//
// Any thread may log; one lock covers the buffers, the file offset and the compression.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

inline constexpr std::size_t kLogTextBlockSize = 2048;
inline constexpr std::size_t kLogBlockBufferSize = 4096;
// Fixed for every build: readers of old logs depend on them.
inline constexpr std::uint8_t kLogKeyStart = 0x5C;
inline constexpr std::uint8_t kLogKeyStep = 0x3B;

// The log's file name for a local time: "Velmorabinder-YYYYMMDDhhmmss.log" in the user's
// documents folder.
std::u16string MakeLogFilePath(int year, int month, int day, int hour, int minute, int second);
// The same for the current local time.
std::u16string MakeLogFilePath();

// Creates the log file (refusing to replace an existing one) and writes the start line. False
// when the log cannot be made; out of memory shows text 30810. An open log is closed first.
bool OpenLogFile(std::u16string_view path);
// Writes the end line and closes the log. False when no log was open or closing failed.
bool CloseLogFile();
bool IsLogOpen();

// Appends formatted text (UTF-8 format and "%s" arguments), prefixed with the local
// "hh:mm:ss " when `withTime`. Nothing when no log is open.
void LogPrintf(bool flush, bool withTime, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void LogText(bool flush, bool withTime, std::u16string_view text);
// Lowercase hex, 16 values a line (see the .cpp for the short last line).
void LogHexDump(bool flush, std::span<const std::uint8_t> bytes);
// Converts to ANSI and appends under the log's lock; `flush` writes a partial block now (it is
// written again in place as it fills).
void AppendLogText(bool flush, std::u16string_view text);

// XORs stream bytes from offset 4 on with the rolling key starting at `key` and stores the
// start key in byte 3; returns the key after the last byte. The operation is its own inverse
// for bytes 4 onwards.
std::uint8_t ScrambleLogStream(std::span<std::uint8_t> stream, std::uint8_t key);
