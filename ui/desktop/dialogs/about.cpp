/*
 * Builds the information box in its constructor: an icon beside a column of text lines, with an OK
 * button below that closes the box.
 */
#include "ui/desktop/dialogs/about.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/contact.h"
#include "ui/desktop/centring.h"
#include "ui/desktop/mainwindow.h"

namespace isopow::ui {

// BoxOwner gives no parent while the main window is hidden, so the box then stands as a window of
// its own.
AboutDialog::AboutDialog(QWidget* main) : QDialog(BoxOwner(main)) {
    setObjectName("dialog150");
    setWindowTitle("About Isopow");
    auto* icon = new QLabel;
    icon->setObjectName("field130");
    icon->setPixmap(MainWindow::BusyIcon());
    icon->setAlignment(Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    const QString lines[] = {
        "Isopow Version 4.19",
        "The Isopow developers",
        QString("Contact: %1").arg(ContactAddress),
        "Web: www.isopow.org",
        "",
        "Scher search: after Scher's algorithm for equal sums of like powers.",
        "Resta search: after Resta's algorithm for equal sums of like powers.",
        "Mac Lean search: after MacLean's algorithm for equal sums of like powers.",
    };
    for (const QString& line : lines) {
        auto* label = new QLabel(line);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        texts->addWidget(label);
    }
    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    row->addSpacing(12);
    row->addLayout(texts);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("button1");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // The widgets and layouts above are made without a parent; adding them to the layout installed
    // on this dialog makes the dialog own them and delete them with itself.
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);
    // Holds the box at the size its contents ask for, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace isopow::ui
