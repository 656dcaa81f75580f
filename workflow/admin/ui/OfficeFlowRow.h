#pragma once

#include <QLayout>
#include <QList>

// A row of buttons or filters that wraps onto further lines when it is narrower than its items
// need; reports its height for a width so the box layout around it gives it every line.
// Mirrors in a right-to-left page. Created without a parent and added into a box layout.
class OfficeFlowRow : public QLayout
{
public:
    OfficeFlowRow() = default;
    ~OfficeFlowRow() override;

    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override;
    void setGeometry(const QRect &rect) override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    void addItem(QLayoutItem *item) override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    int count() const override;

private:
    int doLayout(const QRect &rect, bool measureOnly) const;

    QList<QLayoutItem *> m_items;
};
