#pragma once

#include <QStringList>
#include <QToolBar>

#include <functional>

class QLabel;
class QMainWindow;

// The line above the status bar that says what waits to be stored. It is there from the
// window's start whether or not anything waits, as high as the longest text it keeps room for
// at its width, so a text that comes or goes moves nothing the examiner may click.
class WaitingWritesLine : public QToolBar {
public:
    explicit WaitingWritesLine(QMainWindow* window);

    // The longest texts the line keeps room for; asked again when the width, the font or the
    // language changes.
    void setRoomFor(std::function<QStringList()> longest);
    // While it holds (a session records) the line never gets lower at the same width.
    void setHolding(std::function<bool()> holding);
    // An empty text hides the label and keeps its room.
    void say(const QString& text);
    QLabel* label() const { return m_label; }
    // Asks the texts again and fits the room to them and to what is said.
    void fit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* m_room = nullptr;
    QLabel* m_label = nullptr;
    QLabel* m_measure = nullptr; // never shown: the label's twin for texts it does not show
    std::function<QStringList()> m_longest;
    std::function<bool()> m_holding;
    int m_fittedWidth = -1;
};
