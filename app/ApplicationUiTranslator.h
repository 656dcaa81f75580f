#pragma once

#include <QString>
#include <QTranslator>

namespace KestrilonNext {

// Serves the embedded interface text table to Qt's translation machinery: the program's own
// texts (context "KestrilonInterface"), the classic forms' texts (their class name as context
// with the marker "kestrilon-interface-1") and the standard button texts of Qt's dialogs.
// Qt's own catalogue of the language (qtbase_<code>.qm: file dialogs, context menus) answers
// what the table does not. A null answer lets Qt ask the next translator and finally show the
// English source.
class ApplicationUiTranslator : public QTranslator
{
public:
    // `languageCode` is resolved; one that does not resolve leaves the language empty.
    explicit ApplicationUiTranslator(const QString& languageCode, QObject* parent = nullptr);
    ~ApplicationUiTranslator() override;

    QString translate(const char* context, const char* sourceText,
                      const char* disambiguation = nullptr, int n = -1) const override;
    bool isEmpty() const override;

    QString language() const { return m_language; }

    // Whether Qt's own catalogue of the language was found and loaded.
    bool hasQtCatalogue() const { return !m_qtCatalogue.isEmpty(); }
    // The folder Qt's own catalogues are read from.
    static QString qtCatalogueFolder();

    // The contexts served together with the marker "kestrilon-interface-1".
    static const QStringList& markedContexts();
    // Qt's standard button requests and the English key the table holds each under.
    static const QList<QPair<QString, QString>>& standardButtonTexts();

private:
    QString m_language;
    QTranslator m_qtCatalogue;
};

}
