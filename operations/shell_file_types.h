// The file types of the file-manager menu: the extensions it offers extraction for (archives
// and images), those it offers burning for (images), and the type the Add entries propose. The
// extension's menu and the file managers' own entries read the same lists.
#pragma once

#include <span>
#include <string>
#include <string_view>

// With their dots, lower case; ".isz" once (the lists are for lookup).
std::span<const std::u16string_view> ShellArchiveExtensions();
std::span<const std::u16string_view> ShellImageExtensions();

// "zip", "7z", "kvf" or "iso", from "DefaultFileType" (0..3, default 0).
std::u16string DefaultArchiveExtension();
