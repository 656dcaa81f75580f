#pragma once

#include <QString>

// Where the current user's data and sealing key live. Both are computed on every call
// from the environment, so that tests can redirect them; the program resolves its own
// data folder once at start-up on top of these.
class DataLocations
{
public:
    // KESTRILON_DATA_DIR when set, else <generic data location>/Kestrilon
    // (normally ~/.local/share/Kestrilon). Absolute, cleaned, and with its longest
    // existing part replaced by its real path. Empty when no location can be found.
    static QString userDataFolder();

    // KESTRILON_KEY_DIR when set (resolved the same way), else <userDataFolder>/keys.
    // Empty when userDataFolder() is.
    static QString userKeyFolder();

    // An absolute, cleaned form of path whose longest existing leading part is replaced
    // by its real path (links resolved); the missing rest is kept as written.
    static QString resolvedPath(const QString &path);
};
