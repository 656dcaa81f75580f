#pragma once

#include "platform/DataLocations.h"
#include "platform/UserSeal.h"

#include <QString>

// What the store says of sealed records the data folder's key does not open, naming that key as
// it is now (tests switch KESTRILON_KEY_DIR between accounts).
inline QString undecryptableKeyPath()
{
    return DataLocations::userKeyFolder() + QLatin1Char('/') + UserSeal::keyFileName();
}

inline QString keyDoesNotOpenText()
{
    return QStringLiteral("Cannot decrypt: the user key at %1 does not open these records (sealed with another data "
                          "folder's key, or damaged); database is not portable plaintext")
        .arg(undecryptableKeyPath());
}

inline QString noUserKeyText()
{
    return QStringLiteral("Cannot decrypt: there is no user key at %1; the records were sealed with another data "
                          "folder's key; database is not portable plaintext")
        .arg(undecryptableKeyPath());
}

// Data rows name those texts by a marker, filled in when compared.
inline QString expandUndecryptable(const QString &expected)
{
    if (expected == QLatin1String("@key-does-not-open"))
        return keyDoesNotOpenText();
    if (expected == QLatin1String("@no-key"))
        return noUserKeyText();
    return expected;
}
