#pragma once

#include "next/workspace/RecordingReview.h"

#include <QJsonObject>
#include <QWidget>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QTextEdit;
class QVBoxLayout;

namespace KestrilonNext {

// The recording behind one imported descriptive analysis, one plot per channel over a common
// window, one presentation shaded at a time. Shows only what the selected analysis carries.
class RecordingReviewWidget : public QWidget
{
    Q_OBJECT

public:
    explicit RecordingReviewWidget(QWidget *parent = nullptr);

    // An empty payload clears the page; an unchanged payload and wording are not reloaded.
    void setAnalysis(const QJsonObject &analysis, const QJsonObject &wording);
    // Only for the shown recording, with host-receipt sample times, within the recording.
    bool setMediaCursor(const QString &recordingId, double hostSeconds);

    void setView(double start, double end);
    void showSelectedPresentation();
    void refreshPlots();

    const RecordingWindow &window() const { return m_window; }

private:
    void reset();
    void removePlots();
    QJsonObject selectedPresentation() const;

    QJsonObject m_analysis;
    QJsonObject m_wording;
    RecordingReviewData m_data;
    RecordingWindow m_window;
    QComboBox *m_presentation = nullptr;
    QLabel *m_identity = nullptr;
    QLabel *m_wordingLabel = nullptr;
    QWidget *m_plotColumn = nullptr;
    QVBoxLayout *m_plotLayout = nullptr;
    QWidget *m_switches = nullptr;
    QHBoxLayout *m_switchLayout = nullptr;
    QTextEdit *m_measures = nullptr;
    QList<QWidget *> m_plots; // the channel plots, in channel order
};

}
