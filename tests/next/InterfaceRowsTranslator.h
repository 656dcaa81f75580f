#pragma once

// Translates the interface texts from one language column of next/interface-text.json, as
// the program's translator does, so that a page can be tested in that language.

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTranslator>

class RowsTranslator : public QTranslator
{
public:
    explicit RowsTranslator(int column)
    {
        QFile file(QStringLiteral(KESTRILON_SOURCE_DIR "/next/interface-text.json"));
        if (file.open(QIODevice::ReadOnly)) {
            for (const QJsonValue &row : QJsonDocument::fromJson(file.readAll()).array())
                m_texts.insert(row.toArray().at(0).toString(), row.toArray().at(column).toString());
        }
    }
    QString translate(const char *context, const char *source, const char *, int) const override
    {
        if (qstrcmp(context, "KestrilonInterface") != 0)
            return QString();
        return m_texts.value(QString::fromUtf8(source));
    }
    bool isEmpty() const override { return m_texts.isEmpty(); }
    // A row with a translation in this column.
    bool has(const QString &english) const { return !m_texts.value(english).isEmpty(); }
    QString value(const QString &english) const { return m_texts.value(english); }

private:
    QHash<QString, QString> m_texts;
};
