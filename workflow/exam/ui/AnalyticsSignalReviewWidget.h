#pragma once

#include "app/ClassicDatabase.h"
#include "workflow/repositories/AnalyticsSegmentExclusionRepository.h"

#include <QRect>
#include <QString>
#include <QVector>
#include <QWidget>

class QPainter;

// The plot in which a reviewer inspects one question window after the exam: four recorded
// channels over a range of packages (a package is an index into the sample list), the machine
// and reviewed windows, the exclusions, the event marker, the hovered package and a dragged
// selection. It holds no service and reads nothing itself; the analytics tab feeds it.
class AnalyticsSignalReviewWidget : public QWidget
{
    Q_OBJECT

public:
    explicit AnalyticsSignalReviewWidget(QWidget *parent = nullptr);

    // Each setter stores and schedules a repaint; none emits a signal.
    void setSamples(const QVector<ClassicDatabase::ChartRow> &samples);
    // first = max(first, 0); last = max(last, first + 1).
    void setPackageRange(int first, int last);
    void setMachineWindows(int baselineStart, int baselineEnd, int responseStart, int responseEnd,
                           int recoveryStart, int recoveryEnd);
    void setReviewedWindows(bool shown, int baselineStart, int baselineEnd, int responseStart,
                            int responseEnd, int recoveryStart, int recoveryEnd);
    // Every record is drawn: pass only those of the shown question.
    void setExclusions(const QVector<AnalyticsSegmentExclusionRecord> &exclusions);
    void setEventPackage(int packageNo);
    void setTimingConfidence(const QString &confidence);
    // Back to the state of a fresh widget.
    void clearReview();

    int hoverPackage() const { return m_hoverPackage; }
    // The smaller / larger end of the selection; -1 unless both ends are set.
    int selectionStartPackage() const;
    int selectionEndPackage() const;

    int firstPackage() const { return m_firstPackage; }
    int lastPackage() const { return m_lastPackage; }
    QString timingConfidence() const { return m_timingConfidence; }

    // The legend and its tool tip form, for a given timing confidence.
    static QString overlayLegendText(const QString &timingConfidence);
    static QString overlayToolTip(const QString &timingConfidence);

signals:
    void hoverPackageChanged(int packageNo);
    void selectionRangeChanged(int startPackage, int endPackage);
    void clickedPackage(int packageNo);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    friend class tst_AnalyticsSignalReviewWidget;

    struct Window
    {
        int start = 0;
        int end = 0;
    };

    int packageToX(int packageNo) const;
    int xToPackage(int x) const;
    QRect plotRect() const;
    double channelValue(const ClassicDatabase::ChartRow &sample, int channel) const;
    void drawWindowBand(QPainter &painter, const QRect &plot, int start, int end, const QString &colour,
                        const QString &caption, bool dashed) const;
    void emitOrderedSelection();

    QVector<ClassicDatabase::ChartRow> m_samples;
    QVector<AnalyticsSegmentExclusionRecord> m_exclusions;
    int m_firstPackage = 0;
    int m_lastPackage = 0;
    Window m_machine[3];
    bool m_reviewedShown = false;
    Window m_reviewed[3];
    int m_eventPackage = 0;
    int m_hoverPackage = -1;
    int m_selectionAnchor = -1;
    int m_selectionEnd = -1;
    bool m_dragging = false;
    QString m_timingConfidence;
};
