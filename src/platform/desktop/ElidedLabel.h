#pragma once

// A line that keeps its whole text but shows what fits, with "…" where the
// text is cut (at its end, or in its middle), so that a narrow window never
// cuts a word short unseen.

#include <QLabel>
#include <QPainter>

namespace corvane {

class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(Qt::TextElideMode mode = Qt::ElideRight, QWidget *parent = nullptr)
        : QLabel(parent), m_mode(mode)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        const QRect area = contentsRect();
        painter.drawText(area, int(alignment()),
                         fontMetrics().elidedText(text(), m_mode, area.width()));
    }

private:
    const Qt::TextElideMode m_mode;
};

} // namespace corvane
