#pragma once

#include <QObject>
#include <QPointer>
#include <QVector>

class QAbstractItemView;
class QWidget;

// Keeps one office page readable in every language and window size: form layouts wrap long
// rows instead of squeezing their fields, and table columns are never narrower than their
// header text (the full text is the header's tool tip). Resizes, shows, font changes and the
// changes of the tables found at construction are coalesced into one deferred pass per
// event-loop turn. Such a table whose rows or columns change lays itself out before its window's
// next paint: Qt would otherwise do it inside that paint, and the repaints the layout asks for
// there are drawn without the clip of the scroll areas around the table, leaving rows over
// whatever lies beyond them. A child of its page, so the page deletes it.
class OfficePresentationGuard : public QObject
{
public:
    explicit OfficePresentationGuard(QWidget *root);

    bool eventFilter(QObject *watched, QEvent *event) override;

    // Queues one deferred pass unless one is queued already.
    void scheduleApply();
    // One pass now; does nothing once the page is gone.
    void apply();

    // For tests and benchmarks: passes run so far, and whether one is queued.
    int passCount() const { return m_passes; }
    bool isPending() const { return m_pending; }

private:
    void layOutBeforePaint(QAbstractItemView *view);
    void layOutChangedViews();

    QPointer<QWidget> m_root;
    // The window whose next paint the changed views wait for.
    QPointer<QWidget> m_window;
    QVector<QPointer<QAbstractItemView>> m_changedViews;
    bool m_pending = false;
    int m_passes = 0;
};
