#pragma once

#include <QString>

// The folder of Kestrilon.ini, interface-language.ini, the classic logs, Kestrilon.db and
// sessions/: KESTRILON_DATA_DIR, else ~/.local/share/Kestrilon, with its existing part resolved
// to the real path. Always ends with '/'. Creates nothing; the start-up creates the folder.
// Until pinApplicationDataFolder() is called every call resolves the folder anew.
QString applicationDataFolder();

// Resolves the folder once and keeps that answer for the rest of the process, so that a link
// changed while the program runs cannot move its files elsewhere. Returns the pinned folder.
QString pinApplicationDataFolder();
