#pragma once

#include <QString>
#include <QVector>

// The rows of the classic export selection, group after group, in list order.
class ExportChannels
{
public:
    enum class Group { Events, Raw, Ibi, Hrv, Camera };

    struct Row
    {
        const char *label;  // English label (UTF-8)
        const char *key;    // selection key
        Group group;
        bool translated;    // label shown through the interface translation
        bool dark;          // dark or light brush of its group
        bool extended;      // offered only with the extended channels
    };

    // 75 rows, or 79 with the extended channels.
    static QVector<Row> rows(bool extended);
    // The label as shown: translated or as it stands.
    static QString displayLabel(const Row &row);
};
