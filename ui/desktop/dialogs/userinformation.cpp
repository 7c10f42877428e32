/*
 * Shows the user's details for editing and hands them back to the core on OK. The constructor
 * fills the form from the core's current values and registers each edit under its control number
 * and each radio button under the value it stands for. Entered() reads the form back through those
 * maps, so a number used in the constructor must be the same one there. accept() has the core
 * check the result before applying it.
 */
#include "ui/desktop/dialogs/userinformation.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "ui/desktop/centring.h"
#include "ui/desktop/dialogs/refusal.h"

namespace isopow::ui {

namespace {

constexpr int MaxText = 254;
constexpr int MaxPort = 5;

// The processor buttons with their CpuType (1..8), in the order shown.
struct Choice {
    int id;
    const char* text;
    // This is what gets stored, while the id only names the button; the two need not run in step:
    // Celeron has id 1035 but value 3.
    int value;
};
const Choice Cpus[] = {
    {1031, "386/486", 1},        {1032, "Pentium/MMX", 2},
    {1035, "Celeron", 3},        {1033, "Pentium Pro/II/III", 4},
    {1034, "Cyrix 6x86/MII", 5}, {1036, "AMD K5/K6/K6-2/K6-3", 6},
    {1040, "AMD Athlon", 7},     {1041, "Other", 8},
};
// The connection buttons with their Dialup value.
const Choice Connections[] = {
    {1037, "&Manual reservation", 0},
    {1038, "&Dial-up connection", 1},
    {1039, "&Network connection", 2},
};

QString Name(int id) { return QString("field%1").arg(id); }

// A button of a group, checked when it stands for the current value, and
// kept by its value.
QRadioButton* Radio(const Choice& c, int current, std::map<int, QRadioButton*>& byValue) {
    auto* radio = new QRadioButton(c.text);
    radio->setObjectName(Name(c.id));
    // A current value that matches no choice leaves the whole group unchecked.
    radio->setChecked(current == c.value);
    // Values must differ within a group, or a later button would replace an earlier one in the map
    // and never be read.
    byValue[c.value] = radio;
    return radio;
}

}  // namespace

// Creates an edit and registers it under its number for Entered(). It has no parent yet; the
// dialog takes ownership once the layout holding it is installed. A text longer than maxLength is
// cut, so a port shows at most five characters.
QLineEdit* UserInformationDialog::Field(int id, const QString& text, int maxLength) {
    auto* edit = new QLineEdit;
    edit->setObjectName(Name(id));
    edit->setMaxLength(maxLength);
    edit->setText(text);
    fields_[id] = edit;
    return edit;
}

UserInformationDialog::UserInformationDialog(QWidget* main) : QDialog(BoxOwner(main)), main_(main) {
    setObjectName("dialog151");
    setWindowTitle("User Information");
    // A copy: typing changes nothing in the core until accept() applies the fields.
    const UserFields v = UserInformationValues();
    const auto q = [](const std::string& s) { return QString::fromStdString(s); };
    const int wide = fontMetrics().averageCharWidth() * 32;
    const int narrow = fontMetrics().horizontalAdvance(QString(9, '0'));

    // The names and the password.
    auto* names = new QGridLayout;
    int row = 0;
    // Adds one labelled row and moves on to the next, so the order of the calls below is the order
    // on screen.
    const auto text = [&](const char* label, QLineEdit* edit, QWidget* after = nullptr) {
        auto* l = new QLabel(label);
        l->setBuddy(edit);
        edit->setMinimumWidth(wide);
        names->addWidget(l, row, 0);
        names->addWidget(edit, row, 1);
        if (after) names->addWidget(after, row, 2);
        ++row;
    };
    text("User Name", Field(1000, q(v.name), MaxText));
    text("E-mail address", Field(1001, q(v.mail), MaxText));
    text("Team Name", Field(1002, q(v.team), MaxText));
    QLineEdit* password = Field(1011, q(v.password), MaxText);
    // Only the display is masked; text() still returns what was typed.
    password->setEchoMode(QLineEdit::Password);
    auto* random = new QPushButton("Random Password");
    random->setObjectName(Name(1012));
    // Push buttons in a dialog are auto-default, so otherwise Enter could press this one and
    // replace the password.
    random->setAutoDefault(false);
    connect(random, &QPushButton::clicked, this,
            [password] { password->setText(QString::fromStdString(RandomPassword())); });
    text("Password", password, random);

    // The processor.
    auto* cpu = new QGroupBox("CPU");
    auto* cpuGrid = new QGridLayout(cpu);
    // Fills downwards, four to a column: index 5 (AMD K5/K6/K6-2/K6-3) lands in row 1, column 1.
    for (size_t i = 0; i < std::size(Cpus); ++i)
        cpuGrid->addWidget(Radio(Cpus[i], v.cpuType, cpus_), static_cast<int>(i % 4), static_cast<int>(i / 4));
    // The processor's numbers beside its buttons.
    const std::pair<int, const char*> numberFields[] = {{1003, "CPU speed"},
                                                        {1004, "CPU Number"},
                                                        {1005, "Number of CPUs"},
                                                        {1006, "CPU hours/day"}};
    // Matched to numberFields by index, so both lists must keep the same order.
    const std::string numberValues[] = {v.cpuSpeed, v.cpuNumber, v.cpus, v.hoursPerDay};
    // Column 2 stays empty as a gap between the buttons in columns 0 and 1 and the numbers in 3
    // and 4; a ninth processor would land in it.
    cpuGrid->setColumnMinimumWidth(2, 12);
    for (int i = 0; i < 4; ++i) {
        QLineEdit* edit = Field(numberFields[i].first, q(numberValues[i]), MaxText);
        edit->setFixedWidth(narrow);
        auto* l = new QLabel(numberFields[i].second);
        l->setBuddy(edit);
        cpuGrid->addWidget(l, i, 3);
        cpuGrid->addWidget(edit, i, 4);
    }

    // The connection.
    auto* connection = new QGroupBox("Connection");
    auto* connectionLayout = new QGridLayout(connection);
    // Each button spans two columns, starting at 0, 2 and 4, which covers the six columns the host
    // rows below use. Being in a group box of their own, these buttons do not exclude the
    // processor's.
    for (size_t i = 0; i < std::size(Connections); ++i)
        connectionLayout->addWidget(Radio(Connections[i], v.dialup, connections_), 0, static_cast<int>(i) * 2, 1, 2);
    const auto hostAndPort = [&](int r, const char* label, int hostId, const std::string& host, int portId,
                                 const std::string& port) {
        QLineEdit* h = Field(hostId, q(host), MaxText);
        h->setMinimumWidth(wide);
        QLineEdit* p = Field(portId, q(port), MaxPort);
        p->setFixedWidth(narrow);
        auto* hl = new QLabel(label);
        hl->setBuddy(h);
        auto* pl = new QLabel("port");
        pl->setBuddy(p);
        connectionLayout->addWidget(hl, r, 0);
        connectionLayout->addWidget(h, r, 1, 1, 3);
        connectionLayout->addWidget(pl, r, 4, Qt::AlignRight);
        connectionLayout->addWidget(p, r, 5);
    };
    // Rows start at 1 because the buttons fill row 0.
    hostAndPort(1, "&Server", 1007, v.server, 1008, v.serverPort);
    hostAndPort(2, "&Proxy", 1009, v.proxy, 1010, v.proxyPort);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("button1");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("button2");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(names);
    layout->addWidget(cpu);
    layout->addWidget(connection);
    layout->addWidget(buttons);
    // Keeps the dialog at the size its contents ask for, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

UserFields UserInformationDialog::Entered() const {
    // at() throws for a number that Field() never registered, rather than yielding a null edit.
    const auto t = [this](int id) { return fields_.at(id)->text().toStdString(); };
    UserFields f;
    f.name = t(1000);
    f.mail = t(1001);
    f.team = t(1002);
    f.password = t(1011);
    f.server = t(1007);
    f.serverPort = t(1008);
    f.proxy = t(1009);
    f.proxyPort = t(1010);
    f.cpuSpeed = t(1003);
    f.cpuNumber = t(1004);
    f.cpus = t(1005);
    f.hoursPerDay = t(1006);
    // At most one button per group is checked, so the order of the walk does not matter; the map's
    // key is the result, 2 for "Network connection".
    for (const auto& [value, radio] : connections_)
        if (radio->isChecked()) f.dialup = value;
    for (const auto& [value, radio] : cpus_)
        if (radio->isChecked()) f.cpuType = value;
    return f;
}

// Runs on OK. A refusal shows the core's message and returns with the dialog open and its entries
// kept, before anything is applied.
void UserInformationDialog::accept() {
    const UserFields entered = Entered();
    const std::string message = CheckUserInformation(entered);
    if (!message.empty()) {
        ShowRefusal(main_, message);
        return;
    }
    // Set before the base call closes the dialog, so the result is ready for whoever waits on it;
    // Cancel and a refusal never get here.
    opensNetwork_ = ApplyUserInformation(entered);
    QDialog::accept();
}

}  // namespace isopow::ui
