#pragma once
// Every message box and dialog opens centred over the main window while the
// main window is shown; while it is hidden (in the tray) the system places
// the box.
#include <QMessageBox>
#include <functional>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QDialog;
class QWidget;

namespace isopow::ui {

// The top-left corner that centres a box of frame size `box` over the frame
// rectangle `main`: main.left + (main.width - box.width) / 2, and likewise
// for y, the division rounding towards zero (a box larger than the window
// sticks out by the same amount on both sides).
QPoint CentredTopLeft(const QRect& main, const QSize& box);

// The owner of a box: the main window while it is shown, else none.
QWidget* BoxOwner(QWidget* main);

// Runs `dialog` modally; once it is shown and sized, it is moved (not
// resized) to the centre of `main` when `main` is visible.
int ShowDialog(QDialog& dialog, QWidget* main);

// Runs `task` once `main` stands where the window system puts it: a window
// just shown is placed when the window manager maps it, and a box centred
// before that would be centred over the wrong place. At once when `main` is
// hidden, minimised or already exposed; else once it is exposed and has
// moved from where it was asked for (or two seconds after an exposure with
// no move); at the latest after fifteen seconds (a busy machine may take
// seconds to map a window).
void WhenPlaced(QWidget* main, std::function<void()> task);

// A message box with an OK button, shown as ShowDialog shows dialogs.
void ShowMessage(QWidget* main, QMessageBox::Icon icon, const QString& caption, const QString& text);

}  // namespace isopow::ui
