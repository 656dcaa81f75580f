#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;

// The panel a player dialog shows in place of its controls when the media runtime cannot
// start. It carries its own texts in all six languages, independent of the translator, and the
// reader may switch its language on the panel itself; that choice is not saved.
class MediaRuntimeFailure : public QWidget
{
    Q_OBJECT
public:
    // Throws std::runtime_error "media_failure_locale" when `languageCode` does not resolve.
    MediaRuntimeFailure(QWidget* parent, const QString& languageCode);
    ~MediaRuntimeFailure() override;

private:
    QLabel* m_languageLabel = nullptr;
    QComboBox* m_languageBox = nullptr;
    QLabel* m_explanation = nullptr;
    QPushButton* m_close = nullptr;
};
