#pragma once
// File paths as the driver splits and builds them. On Windows a path may start with
// a drive ("D:") and both '\' and '/' separate folders; elsewhere there is no drive
// and only '/' separates. The style is a parameter so that both can be exercised on
// any build.

#include <string>
#include <string_view>

enum class PathStyle { Windows, Posix };

#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::Windows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::Posix;
#endif

// The parts of a path, split the standard way: the drive ("D:" or empty), the folder
// up to and including its last separator, the file name without its extension, and
// the extension with its leading "." (empty when the name has no "."). The parts
// concatenated give the path back. Parts are kept whole, however long.
struct PathParts {
    std::u16string drive;
    std::u16string folder;
    std::u16string name;
    std::u16string extension;
};

PathParts SplitPath(std::u16string_view path, PathStyle style = kNativePathStyle);

bool IsFolderSeparator(char16_t c, PathStyle style = kNativePathStyle);
// The separator the driver appends: '\' on Windows, '/' elsewhere.
char16_t FolderSeparator(PathStyle style = kNativePathStyle);
// The folder followed by the separator, unless it already ends with one.
std::u16string WithTrailingSeparator(std::u16string_view folder, PathStyle style = kNativePathStyle);
