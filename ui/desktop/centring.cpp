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

// Moves the box it watches when the box has been shown with its final size
// (a message box sizes itself while it is being shown), and again when the
// main window moves in the next few seconds: a window manager may tell where
// it put a window just shown only after the box came up. Then it leaves.
class Centring : public QObject {
public:
    Centring(QWidget* box, QWidget* main) : QObject(box), box_(box), main_(main) { box->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == box_ && event->type() == QEvent::ShowToParent) {
            Place();
            box_->removeEventFilter(this);
            if (main_ && box_ != main_.data()) {
                main_->installEventFilter(this);
                QTimer::singleShot(5000, this, [this] { deleteLater(); });
            } else {
                deleteLater();
            }
        } else if (watched == main_.data() && event->type() == QEvent::Move && box_->isVisible()) {
            Place();
        }
        return false;
    }

private:
    void Place() {
        if (main_ && main_->isVisible() && box_ != main_.data())
            box_->move(CentredTopLeft(Frame(main_), Frame(box_).size()));
    }

    QWidget* box_;  // the parent of this object
    QPointer<QWidget> main_;
};

// Waits until the window manager has placed a window just shown, then runs
// its task from the event queue: the window is exposed and has moved from
// where it was asked for (a manager may expose it before it tells where it
// put it), or, exposed where it was asked for, no move came within a
// moment; a timer runs the task if neither ever comes.
class PlacementWait : public QObject {
public:
    PlacementWait(QWindow* window, std::function<void()> task)
        : QObject(window), window_(window), asked_(window->position()), task_(std::move(task)) {
        window->installEventFilter(this);
        QTimer::singleShot(15000, this, [this] { Run(); });
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Expose && window_->isExposed() && !exposed_) {
            exposed_ = true;
            if (Moved())
                Queue();
            else
                QTimer::singleShot(2000, this, [this] { Run(); });
        } else if (event->type() == QEvent::Move && exposed_ && Moved()) {
            Queue();
        }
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

    bool Moved() const { return window_->position() != asked_; }
    // After the events already queued, which may hold more of the placement.
    void Queue() {
        QMetaObject::invokeMethod(
            this, [this] { Run(); }, Qt::QueuedConnection);
    }

    QWindow* window_;
    const QPoint asked_;
    bool exposed_ = false;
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
