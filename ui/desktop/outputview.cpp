#include "ui/desktop/outputview.h"

#include <QFontDatabase>
#include <QMouseEvent>
#include <QPainter>

#include "core/output.h"

namespace isopow::ui {

namespace {
constexpr int Margin = 4;  // left of and below the text, in pixels
}  // namespace

OutputView::OutputView(QWidget* parent) : QWidget(parent) {
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    p.setColor(QPalette::WindowText, Qt::black);
    setPalette(p);
    setMinimumSize(320, 120);
}

int OutputView::LineHeight() const { return fontMetrics().height(); }

QSize OutputView::sizeHint() const {
    // The lines go up from the bottom margin until one reaches the top edge:
    // with no room left over there, no line is cut in half.
    return {2 * Margin + 96 * fontMetrics().horizontalAdvance('0'), Margin + 32 * LineHeight()};
}

void OutputView::LinesChanged(int completed, bool overwrite) {
    const int h = LineHeight();
    if (overwrite) {
        update(0, height() - h - Margin, width(), h + Margin);
    } else if (completed > 0) {
        // Every line moves up: the whole area is drawn again.
        update();
    }
}

void OutputView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const int h = LineHeight();
    const int ascent = fontMetrics().ascent();
    // Whole lines only: one that does not fit is left out, not cut in half
    // at the top edge.
    int y = height() - Margin;
    for (int i = 1; i < OutputLineCount && y - h >= 0; ++i) {
        y -= h;
        painter.drawText(Margin, y + ascent, QString::fromStdString(OutputLine(i)));
    }
}

void OutputView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) emit PopupRequested(event->globalPosition().toPoint());
    QWidget::mousePressEvent(event);
}

}  // namespace isopow::ui
