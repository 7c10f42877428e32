#include "ui/desktop/centring.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QTimer>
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

// Waits for the first exposure of a window, then runs its task from the
// event queue (the window manager's placement, which comes with it, is taken
// in first); a timer runs it if the exposure never comes.
class PlacementWait : public QObject {
public:
    PlacementWait(QWindow* window, std::function<void()> task) : QObject(window), task_(std::move(task)) {
        window->installEventFilter(this);
        QTimer::singleShot(15000, this, [this] { Run(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed())
            QMetaObject::invokeMethod(
                this, [this] { Run(); }, Qt::QueuedConnection);
        return false;
    }

private:
    void Run() {
        if (!task_) return;
        auto task = std::move(task_);
        task_ = nullptr;
        deleteLater();
        task();
    }

    std::function<void()> task_;
};

}  // namespace

void WhenPlaced(QWidget* main, std::function<void()> task) {
    QWindow* handle = main ? main->windowHandle() : nullptr;
    if (!handle || !main->isVisible() || main->isMinimized() || handle->isExposed()) {
        task();
        return;
    }
    new PlacementWait(handle, std::move(task));
}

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
