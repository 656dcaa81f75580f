/*
 * Shows the channels of one imported recording as stacked plots over a shared time window.
 * setAnalysis parses the analysis, builds a plot and a visibility switch for each channel and
 * fills the presentation list. Choosing a presentation sets the window to its phases and shows its
 * wording and measures. Zoom, pan, fit and focus go through setView, and refreshPlots then copies
 * the window, cursor and phases from the page into each plot. The plots hold no logic for these
 * changes, so a change to m_window shows only after refreshPlots.
 */
#include "next/workspace/ui/RecordingReviewWidget.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "evidence/KestrilonNextError.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

namespace KestrilonNext {

namespace {

// In a right-to-left interface an id keeps its left-to-right order and a saved wording its own
// direction with its punctuation, inside the translated sentence.
QString isolatedId(const QString &id)
{
    // The isolate marks go into displayed text only; lookups use the raw id.
    return uiLayoutDirection() == Qt::RightToLeft ? QChar(0x2066) + id + QChar(0x2069) : id;
}

QString isolatedWording(const QString &wording)
{
    // U+2068 takes the direction from the first strong character of the wording, while U+2066
    // above forces an id to run left to right.
    return uiLayoutDirection() == Qt::RightToLeft ? QChar(0x2068) + wording + QChar(0x2069) : wording;
}

// One channel over the page's window; passive, the page sets its fields and repaints it.
class RecordingPlot : public QWidget
{
public:
    RecordingPlot(ChartChannel channel, QWidget *parent)
        : QWidget(parent)
        , channel(std::move(channel))
    {
    }

    ChartChannel channel;
    double viewStart = 0;
    double viewEnd = 1;
    double mediaCursor = -1;
    QJsonObject phases;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        painter.setRenderHint(QPainter::Antialiasing, false);
        // Leaves 85 pixels on the left for value labels, 25 on the right, 30 above for the title
        // and 32 below for time labels. A plot of 640 by 155 thus gets an area of 530 by 93.
        const QRectF area(85, 30, width() - 110, height() - 62);
        const double left = area.left();
        const double right = area.left() + area.width();
        const double top = area.top();
        const double bottom = area.top() + area.height();
        const double span = viewEnd - viewStart;
        // Maps a time to a horizontal pixel, so span must be above zero. With a view of 10 to 20
        // s, t = 15 gives 0.5, the middle; t = 100 would give 9 and is held at 3, which keeps
        // far-off times within bounded coordinates.
        auto xOf = [&](double t) { return left + area.width() * std::clamp((t - viewStart) / span, -2.0, 3.0); };

        painter.setPen(Qt::black);
        painter.drawText(QPointF(8, 17), channel.name + QStringLiteral(" | ") + channel.unit + QStringLiteral(" | ")
                                             + interfaceText("view auto-scale; gaps are not interpolated"));

        const QStringList &keys = presentationPhaseKeys();
        // Each band runs from its key to the next, so five bands need at least six keys. Both ends
        // are cut to the plot area. A missing end reads as 0, so a band that starts at 0 or later
        // gets no width and is skipped.
        for (int band = 0; band < 5; ++band) {
            if (!phases.contains(keys.at(band)))
                continue;
            const double x0 = std::max(xOf(phases.value(keys.at(band)).toDouble()), left);
            const double x1 = std::min(xOf(phases.value(keys.at(band + 1)).toDouble(0)), right);
            if (x1 > x0)
                painter.fillRect(QRectF(x0, top, x1 - x0, area.height()),
                                 band % 2 == 0 ? QColor(242, 245, 249) : QColor(223, 237, 250));
        }

        QList<QPolygonF> lines;
        try {
            // The plot width is passed in whole pixels and never below 1, even when the widget is
            // narrower than its margins.
            lines = channel.polylinesInWindow(viewStart, viewEnd, std::max(1, int(area.width())));
        } catch (const std::exception &) {
            lines.clear(); // the page keeps the window valid; draw nothing rather than fail a paint
        }
        // The limits start at opposite infinities. With no points they stay there, and the finite
        // test below picks the message instead of a scale.
        double low = std::numeric_limits<double>::infinity();
        double high = -std::numeric_limits<double>::infinity();
        for (const QPolygonF &line : lines)
            for (const QPointF &point : line) {
                low = std::min(low, point.y());
                high = std::max(high, point.y());
            }

        painter.setPen(QColor(205, 210, 218));
        painter.drawRect(area);
        if (!std::isfinite(low) || !std::isfinite(high)) {
            painter.setPen(Qt::darkGray);
            painter.drawText(area, Qt::AlignCenter, interfaceText("No valid samples in this view"));
        } else {
            painter.setPen(Qt::black);
            painter.drawText(QRectF(0, top - 5, 80, 20), Qt::AlignRight, QString::number(high, 'g', 6));
            painter.drawText(QRectF(0, bottom - 12, 80, 20), Qt::AlignRight, QString::number(low, 'g', 6));
            // Points can map to places outside the area, so drawing is clipped to it. The extra
            // pixel on each side keeps lines that run along the limits visible.
            painter.setClipRect(area.adjusted(-1, -1, 1, 1));
            painter.setPen(QPen(QColor(24, 83, 151), 1, Qt::SolidLine));
            // This can overflow: with low -1.5e308 and high 1.5e308 it becomes infinite. yOf then
            // works on halves, whose difference is 1.5e308, and v = 0 lands at 0.5 as it should.
            const double range = high - low;
            auto yOf = [&](double v) {
                // Equal limits would divide by zero, so a flat trace is drawn at mid-height.
                if (high == low)
                    return top + area.height() / 2;
                // A range past the largest double is scaled on halves.
                const double fraction = std::isfinite(range) ? (v - low) / range : (v / 2 - low / 2) / (high / 2 - low / 2);
                return bottom - area.height() * fraction;
            };
            for (const QPolygonF &line : lines) {
                QPolygonF mapped;
                mapped.reserve(line.size());
                for (const QPointF &point : line)
                    mapped.append(QPointF(xOf(point.x()), yOf(point.y())));
                // A polyline through one point draws nothing, so a lone sample between gaps is
                // drawn as a point.
                if (mapped.size() == 1)
                    painter.drawPoint(mapped.first());
                else
                    painter.drawPolyline(mapped);
            }
            painter.setClipping(false);
        }

        painter.setPen(QPen(QColor(105, 115, 135), 1, Qt::DashLine));
        for (const QString &key : keys) {
            if (!phases.contains(key))
                continue;
            const double t = phases.value(key).toDouble();
            if (t >= viewStart && t <= viewEnd)
                painter.drawLine(QPointF(xOf(t), top), QPointF(xOf(t), bottom));
        }

        painter.setPen(Qt::black);
        // The labels are a fifth of the span apart. A view of 0.1 s steps by 0.02 s, which one
        // decimal would show as repeated values, so views under 2 s get three.
        const int decimals = span < 2 ? 3 : 1;
        for (int i = 0; i <= 5; ++i) {
            const double t = viewStart + span * i / 5;
            const double x = left + area.width() * i / 5;
            painter.drawText(QRectF(x - 43, bottom + 5, 86, 22), Qt::AlignCenter,
                             QString::number(t, 'f', decimals) + QStringLiteral(" s"));
        }

        // A cursor outside the view is not drawn. The field starts at -1, which lies before the
        // default view of 0 to 1.
        if (mediaCursor >= viewStart && mediaCursor <= viewEnd) {
            const QColor cursorColour(QStringLiteral("#b45309"));
            painter.setPen(QPen(cursorColour, 2, Qt::SolidLine));
            painter.drawLine(QPointF(xOf(mediaCursor), top), QPointF(xOf(mediaCursor), bottom));
            painter.drawText(QRectF(left, top, area.width(), 18), Qt::AlignCenter,
                             interfaceText("Media cursor: estimated host offset, not verified device timing"));
        }
    }
};

QPushButton *buttonRecordingReviewWidget(const char *name, const char *text, QWidget *parent)
{
    auto *result = new QPushButton(interfaceText(text), parent);
    result->setObjectName(QString::fromLatin1(name));
    return result;
}

QLabel *wrappedLabel(const char *name, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    // Plain text format keeps imported text that looks like markup from being rendered as rich
    // text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

}

RecordingReviewWidget::RecordingReviewWidget(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("recordingReviewWorkspace"));
    setLayoutDirection(uiLayoutDirection());
    auto *layout = new QVBoxLayout(this);

    m_presentation = new QComboBox(this);
    m_presentation->setObjectName(QStringLiteral("recordingPresentation"));
    m_identity = wrappedLabel("recordingReviewIdentity", this);
    m_wordingLabel = wrappedLabel("recordingSavedQuestionWording", this);
    layout->addWidget(m_identity);

    auto *row = new QHBoxLayout;
    row->addWidget(m_presentation, 1);
    QPushButton *previous = buttonRecordingReviewWidget("recordingPrevious", "Previous", this);
    QPushButton *next = buttonRecordingReviewWidget("recordingNext", "Next", this);
    QPushButton *fit = buttonRecordingReviewWidget("recordingFit", "Fit recording", this);
    QPushButton *focus = buttonRecordingReviewWidget("recordingFocus", "Focus question", this);
    QPushButton *zoomIn = buttonRecordingReviewWidget("recordingZoomIn", "Zoom +", this);
    QPushButton *zoomOut = buttonRecordingReviewWidget("recordingZoomOut", "Zoom -", this);
    QPushButton *panLeft = buttonRecordingReviewWidget("recordingPanLeft", "Pan left", this);
    QPushButton *panRight = buttonRecordingReviewWidget("recordingPanRight", "Pan right", this);
    for (QPushButton *b : {previous, next, fit, focus, zoomIn, zoomOut, panLeft, panRight})
        row->addWidget(b);
    layout->addLayout(row);
    layout->addWidget(m_wordingLabel);

    // Created without a parent because setWidget below hands it to the scroll area. Its layout is
    // installed first, as QScrollArea expects.
    m_switches = new QWidget;
    m_switchLayout = new QHBoxLayout(m_switches);
    m_switchLayout->setContentsMargins(0, 0, 0, 0);
    auto *switchScroll = new QScrollArea(this);
    switchScroll->setWidgetResizable(true);
    switchScroll->setFixedHeight(52);
    switchScroll->setWidget(m_switches);
    layout->addWidget(switchScroll);

    m_plotColumn = new QWidget;
    // Time runs left to right in the plots even when the interface runs right to left.
    m_plotColumn->setLayoutDirection(Qt::LeftToRight);
    m_plotLayout = new QVBoxLayout(m_plotColumn);
    m_plotLayout->setContentsMargins(0, 0, 0, 0);
    auto *plotScroll = new QScrollArea(this);
    plotScroll->setWidgetResizable(true);
    plotScroll->setWidget(m_plotColumn);
    layout->addWidget(plotScroll, 3);

    auto *note = new QLabel(
        interfaceText("Shading/lines show the Selected imported presentation only: baseline | question | waiting | answer | "
                      "recovery. Time labels are below every graph. No rehearsal-clock merge, calibration, smoothing, "
                      "deception score or causal inference."),
        this);
    note->setWordWrap(true);
    layout->addWidget(note);

    m_measures = new QTextEdit(this);
    m_measures->setObjectName(QStringLiteral("recordingPresentationMeasures"));
    m_measures->setReadOnly(true);
    m_measures->setAcceptRichText(false);
    m_measures->setMaximumHeight(160);
    layout->addWidget(m_measures, 1);

    connect(m_presentation, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int) { showSelectedPresentation(); });
    connect(previous, &QPushButton::clicked, this, [this] {
        if (m_presentation->currentIndex() > 0)
            m_presentation->setCurrentIndex(m_presentation->currentIndex() - 1);
    });
    connect(next, &QPushButton::clicked, this, [this] {
        if (m_presentation->currentIndex() >= 0 && m_presentation->currentIndex() + 1 < m_presentation->count())
            m_presentation->setCurrentIndex(m_presentation->currentIndex() + 1);
    });
    connect(fit, &QPushButton::clicked, this, [this] { setView(0, m_window.duration); });
    connect(focus, &QPushButton::clicked, this, [this] { showSelectedPresentation(); });
    // Zoom and pan work on a copy, and only the resulting range is handed to setView. The buttons
    // thus follow the same path as fit and focus, including the refresh of the plots.
    auto moved = [this](void (RecordingWindow::*step)()) {
        RecordingWindow candidate = m_window;
        (candidate.*step)();
        setView(candidate.start, candidate.end);
    };
    connect(zoomIn, &QPushButton::clicked, this, [moved] { moved(&RecordingWindow::zoomIn); });
    connect(zoomOut, &QPushButton::clicked, this, [moved] { moved(&RecordingWindow::zoomOut); });
    connect(panLeft, &QPushButton::clicked, this, [moved] { moved(&RecordingWindow::panLeft); });
    connect(panRight, &QPushButton::clicked, this, [moved] { moved(&RecordingWindow::panRight); });

    // Puts the page in its empty, disabled state. It touches the widgets and layouts created
    // above, so it has to come last.
    setAnalysis(QJsonObject(), QJsonObject());
}

// m_plots is cleared first so that it holds no pointers to deleted plots. Deleting a plot also
// ends the connection from its checkbox. The takeAt loops remove what is left in the layouts, such
// as the stretches added by setAnalysis, which would otherwise pile up with each load.
void RecordingReviewWidget::removePlots()
{
    m_plots.clear();
    for (QWidget *child : m_plotColumn->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        delete child;
    for (QWidget *child : m_switches->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        delete child;
    while (QLayoutItem *item = m_plotLayout->takeAt(0))
        delete item;
    while (QLayoutItem *item = m_switchLayout->takeAt(0))
        delete item;
}

void RecordingReviewWidget::reset()
{
    m_analysis = QJsonObject();
    m_data = RecordingReviewData();
    m_window = RecordingWindow();
    m_wordingLabel->clear();
    {
        // Clearing the box would emit currentIndexChanged and run showSelectedPresentation in the
        // middle of the reset.
        const QSignalBlocker blocker(m_presentation);
        m_presentation->clear();
    }
    m_measures->clear();
    removePlots();
}

// The same analysis with the same wording returns early, so the view and media cursor survive a
// repeated call. m_analysis is set only after the channels have been built, and the failure path
// empties it, so an analysis that failed is read again on the next call.
void RecordingReviewWidget::setAnalysis(const QJsonObject &analysis, const QJsonObject &wording)
{
    if (!analysis.isEmpty() && analysis == m_analysis && wording == m_wording)
        return;
    reset();
    m_wording = wording;
    if (analysis.isEmpty()) {
        m_identity->setText(interfaceText("No imported analysis selected. No default or unrelated recording is loaded."));
        setEnabled(false);
        return;
    }
    try {
        RecordingReviewData data = readRecordingReview(analysis);
        for (const ChartChannel &channel : data.channels) {
            auto *plot = new RecordingPlot(channel, m_plotColumn);
            plot->setObjectName(QStringLiteral("recordingChannel_") + channel.name);
            plot->setLayoutDirection(Qt::LeftToRight);
            plot->setFixedHeight(155);
            plot->setMinimumWidth(640);
            m_plotLayout->addWidget(plot);
            m_plots.append(plot);
            auto *box = new QCheckBox(channel.name, m_switches);
            box->setObjectName(QStringLiteral("recordingShow_") + channel.name);
            box->setChecked(true);
            // A switch only hides its plot; the plot stays in m_plots and still receives window
            // changes, so it is current when shown again.
            connect(box, &QCheckBox::toggled, plot, &QWidget::setVisible);
            m_switchLayout->addWidget(box);
        }
        m_plotLayout->addStretch();
        m_switchLayout->addStretch();
        m_data = std::move(data);
        m_window.duration = m_data.duration;
        m_analysis = analysis;
        {
            // The list is filled without signals, so adding the first row does not show a
            // presentation before the identity text is set. showSelectedPresentation is called
            // once at the end instead.
            const QSignalBlocker blocker(m_presentation);
            for (const QJsonValue &value : m_data.presentations) {
                const QJsonObject presentation = value.toObject();
                m_presentation->addItem(interfaceTextArgs(
                    "%1 | question %2",
                    {isolatedId(presentation.value(QStringLiteral("presentation_id")).toString()),
                     isolatedId(presentation.value(QStringLiteral("question_id")).toString().left(8))}));
            }
            m_presentation->setCurrentIndex(0);
        }
        const QJsonValue timeSource = m_data.recording.value(QStringLiteral("sample_time_source"));
        m_identity->setText(interfaceTextArgs(
            "Read-Only recording: %1 | Source: %2 | %3 channels | Time: %4 | Manual marks are not detected speech. Device "
            "clock/calibration not verified.",
            {m_data.recording.value(QStringLiteral("recording_id")).toString(),
             trInterfaceText(m_data.recording.value(QStringLiteral("source_kind")).toString()),
             QString::number(m_data.channels.size()),
             timeSource.isString() ? timeSource.toString() : interfaceText("declared source times")}));
    } catch (const std::exception &error) {
        // The exception may come after some plots and switches were added, so all that was built
        // is taken away and the state returns to empty.
        removePlots();
        m_analysis = QJsonObject();
        m_data = RecordingReviewData();
        m_window = RecordingWindow();
        {
            const QSignalBlocker blocker(m_presentation);
            m_presentation->clear();
        }
        m_identity->setText(interfaceTextArgs("Recording charts Unverified / unavailable — %1",
                                              {trInterfaceText(QString::fromUtf8(error.what()))}));
        setEnabled(false);
        return;
    }
    setEnabled(true);
    showSelectedPresentation();
}

// The row in the box doubles as the index into m_data.presentations, so both must keep the same
// order. A row out of range gives an empty object, which showSelectedPresentation takes as no
// selection.
QJsonObject RecordingReviewWidget::selectedPresentation() const
{
    const int index = m_presentation->currentIndex();
    if (index < 0 || index >= m_data.presentations.size())
        return QJsonObject();
    return m_data.presentations.at(index).toObject();
}

// Runs on a change of selection, on the focus button and at the end of setAnalysis, so focusing
// also undoes any zoom or pan. The wording is looked up by question id in m_wording, and a missing
// or empty entry is reported as unavailable.
void RecordingReviewWidget::showSelectedPresentation()
{
    const QJsonObject presentation = selectedPresentation();
    if (presentation.isEmpty())
        return;
    setView(presentation.value(QStringLiteral("baseline_start")).toDouble(),
            presentation.value(QStringLiteral("recovery_end")).toDouble());
    const QString wording = m_wording.value(presentation.value(QStringLiteral("question_id")).toString()).toString();
    m_wordingLabel->setText(wording.isEmpty()
                                ? interfaceText("Saved question wording unavailable — not inferred from signal data.")
                                : interfaceTextArgs("Saved question wording (not detected speech): %1",
                                                    {isolatedWording(wording)}));
    m_measures->setPlainText(recordingMeasuresText(m_analysis, presentation));
}

// The plots are refreshed only if m_window reports that it took the range; otherwise they keep
// what they show.
void RecordingReviewWidget::setView(double start, double end)
{
    if (m_window.setView(start, end))
        refreshPlots();
}

void RecordingReviewWidget::refreshPlots()
{
    const QJsonObject phases = selectedPresentation();
    for (QWidget *widget : qAsConst(m_plots)) {
        // The cast holds because setAnalysis appends nothing but RecordingPlot objects to m_plots.
        auto *plot = static_cast<RecordingPlot *>(widget);
        plot->viewStart = m_window.start;
        plot->viewEnd = m_window.end;
        plot->mediaCursor = m_window.cursor;
        plot->phases = phases;
        plot->update();
    }
}

// Returns true only if the cursor was placed on the recording now loaded. The id must match, and
// the sample times must come from host_receipt_monotonic, since an offset in host seconds does not
// line up with another time base. On false the plots are not refreshed, so the caller can tell
// that nothing was shown.
bool RecordingReviewWidget::setMediaCursor(const QString &recordingId, double hostSeconds)
{
    if (m_analysis.isEmpty() || recordingId.isEmpty()
        || recordingId != m_data.recording.value(QStringLiteral("recording_id")).toString()
        || m_data.recording.value(QStringLiteral("sample_time_source")).toString()
               != QLatin1String("host_receipt_monotonic"))
        return false;
    if (!m_window.placeCursor(hostSeconds))
        return false;
    refreshPlots();
    return true;
}

}
