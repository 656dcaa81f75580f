#pragma once

#include <QJsonArray>
#include <QString>
#include <QWidget>

namespace KestrilonNext {

// The review dialog's chart of the last previewed frames: one channel against the frame's place
// in the preview, always left to right, with the first and last frame index under the axis.
class IndexPlot : public QWidget
{
public:
    explicit IndexPlot(QWidget *parent = nullptr);

    QJsonArray frames;
    QString channelName = QStringLiteral("BVP");
    QString labelLanguage = QStringLiteral("en");

protected:
    void paintEvent(QPaintEvent *event) override;
};

}
