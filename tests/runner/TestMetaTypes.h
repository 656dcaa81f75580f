// Data column types that several test files declare: declared here once, since test files are
// compiled together and a type's metatype may be declared only once.
#pragma once

#include <QJsonObject>
#include <QMetaType>

#include <functional>

// An edit of a JSON document, applied by a data-driven test to a valid one.
Q_DECLARE_METATYPE(std::function<void(QJsonObject &)>)
