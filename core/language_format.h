// Checks that a translated text can stand in for its English original as a printf-style
// format: translations come from untrusted language files, and a text that asks for other
// arguments than the caller passes would read or write memory it does not own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The argument signature of a printf-style text: one token per consumed argument, in order
// (conversion kind with its length modifier, or "*" for a star width or precision). Flags,
// widths and precisions given as digits do not consume arguments and are left out; "%%" is
// left out. Null when the text is not a usable format: a dangling '%', an unknown
// conversion, positional arguments ("%1$s") or "%n".
std::optional<std::u16string> FormatSignature(std::u16string_view text);

// True when `translation` may be used wherever `english` is used, also as a format: both
// have the same signature, or the English text is no valid format and the translation has
// no '%' at all.
bool FormatSpecifiersMatch(std::u16string_view english, std::u16string_view translation);
