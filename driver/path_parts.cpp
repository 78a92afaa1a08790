/*
 * Splits a path into drive, folder, name and extension, and completes folders with a separator, by
 * comparing characters alone without asking the file system.
 */
#include "driver/path_parts.h"

bool IsFolderSeparator(char16_t c, PathStyle style) {
    return c == u'/' || (style == PathStyle::Windows && c == u'\\');
}

char16_t FolderSeparator(PathStyle style) { return style == PathStyle::Windows ? u'\\' : u'/'; }

std::u16string WithTrailingSeparator(std::u16string_view folder, PathStyle style) {
    std::u16string out(folder);
    // An empty folder gets a separator too: in the Posix style it becomes "/".
    if (out.empty() || !IsFolderSeparator(out.back(), style)) out.push_back(FolderSeparator(style));
    return out;
}

PathParts SplitPath(std::u16string_view path, PathStyle style) {
    PathParts parts;
    if (style == PathStyle::Windows && path.size() >= 2 && path[1] == u':') {
        parts.drive.assign(path.substr(0, 2));
        path.remove_prefix(2);
    }
    std::size_t nameStart = 0;
    for (std::size_t i = path.size(); i > 0; --i) {
        if (IsFolderSeparator(path[i - 1], style)) {
            nameStart = i;
            break;
        }
    }
    parts.folder.assign(path.substr(0, nameStart));
    std::u16string_view file = path.substr(nameStart);
    // The last dot counts: "a.b.acf" gives "a.b" and ".acf", and ".acf" alone gives an empty name.
    std::size_t dot = file.rfind(u'.');
    if (dot == std::u16string_view::npos) {
        parts.name.assign(file);
    } else {
        parts.name.assign(file.substr(0, dot));
        parts.extension.assign(file.substr(dot));
    }
    return parts;
}
