#pragma once
// The About box: the program's icon, its version, who makes it, where to
// write, and the searches' credits.
#include <QDialog>

namespace isopow::ui {

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* main);
};

}  // namespace isopow::ui
