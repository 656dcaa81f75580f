/*
 * Looks up review texts under one fixed context and marker, and fills numbered placeholders after
 * translation.
 */
#include "classic/ReviewText.h"

#include "evidence/InterfaceText.h"

#include <QCoreApplication>

QString reviewText(const char *source)
{
    return QCoreApplication::translate("MainWindow", source, "kestrilon-interface-1");
}

QString reviewTextArgs(const char *source, const QStringList &args)
{
    return fillPlaceholders(reviewText(source), args);
}
