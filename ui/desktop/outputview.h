#pragma once
// The client area of the main window: the newest 47 completed output lines,
// the newest at the bottom, in a fixed-pitch font.
#include <QWidget>

namespace isopow::ui {

class OutputView : public QWidget {
    Q_OBJECT
public:
    explicit OutputView(QWidget* parent = nullptr);
    // Height of one line in pixels.
    int LineHeight() const;
    // Room for 96 columns and 32 whole lines above the bottom margin.
    QSize sizeHint() const override;
    // Lines completed (scroll) or the newest line replaced (redraw the bottom
    // strip): main thread.
    void LinesChanged(int completed, bool overwrite);

signals:
    void PopupRequested(const QPoint& global);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace isopow::ui
