#pragma once

#include <QString>

namespace KestrilonNext {

// The path must name an existing regular file that is not a symbolic link; returns its canonical
// absolute path. Checked through an O_PATH descriptor, so it never disturbs a lock this process
// holds on the file (a live SQLite database included). Throws KestrilonNext::Error
// "An existing local database/file is required".
QString requireExistingLocalFile(const QString &path);

}

using KestrilonNext::requireExistingLocalFile;
