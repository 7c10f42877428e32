#include "ui/desktop/centring.h"

#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace isopow::ui {

namespace {

// The window's rectangle with its frame. A window just shown may not know its
// frame yet; the platform window does.
QRect Frame(const QWidget* w) {
    const QWindow* handle = w->windowHandle();
    return handle ? w->geometry().marginsAdded(handle->frameMargins()) : w->frameGeometry();
}

// Moves the box it watches once, when the box has been shown with its final
// size (a message box sizes itself while it is being shown), then leaves.
class Centring : public QObject {
public:
    Centring(QWidget* box, QWidget* main) : QObject(box), main_(main) { box->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ShowToParent) {
            auto* box = static_cast<QWidget*>(watched);
            if (main_ && main_->isVisible() && box != main_.data())
                box->move(CentredTopLeft(Frame(main_), Frame(box).size()));
            box->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }

private:
    QPointer<QWidget> main_;
};

}  // namespace

QPoint CentredTopLeft(const QRect& main, const QSize& box) {
    return {main.left() + (main.width() - box.width()) / 2, main.top() + (main.height() - box.height()) / 2};
}

QWidget* BoxOwner(QWidget* main) { return main && main->isVisible() ? main : nullptr; }

int ShowDialog(QDialog& dialog, QWidget* main) {
    new Centring(&dialog, main);
    return dialog.exec();
}

void ShowMessage(QWidget* main, QMessageBox::Icon icon, const QString& caption, const QString& text) {
    QMessageBox box(icon, caption, text, QMessageBox::Ok, BoxOwner(main));
    ShowDialog(box, main);
}

}  // namespace isopow::ui
