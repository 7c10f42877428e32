// The number-field dialogs: their titles, texts and fields, what they show
// on opening and what their OK does. Every check and format is the core's,
// a work dialog's that of its kind of work line.
#include <string>
#include <vector>

#include "check/sumcount.h"
#include "core/dialogs.h"
#include "core/settings.h"
#include "core/workkind.h"
#include "ui/desktop/dialogs/numberform.h"

namespace isopow::ui {

namespace {

using Texts = std::vector<std::string>;

// A work line is appended (which starts the computation); the queue reports
// a line it does not take.
std::string Append(const std::string& line) {
    // Nothing from this call is examined: the empty return lets the form close even when the queue
    // does not take the line.
    AppendDialogLine(line);
    return {};
}

// A work dialog appends the line of its kind, from the fields in the form's
// order and the mode of its buttons where the kind's fields name the mode.
template <int32_t Type>
std::string Work(const Texts& t, int mode) {
    const WorkKind* kind = FindWorkKind(Type);
    if (!kind || !kind->makeLine) return {};
    Texts fields;
    size_t next = 0;
    for (const char* name : kind->addWorkFields)
        fields.push_back(name == ModeField ? std::to_string(mode) : next < t.size() ? t[next++] : std::string());
    const DialogResult result = kind->makeLine(fields);
    if (!result.Accepted()) return result.message;
    return Append(result.line);
}

std::string Sum(const Texts& t, int) {
    const SumFields f = ReadSumFields(t[0], t[1], t[2]);
    // Refused while a counting runs; the dialog closes either way.
    StartSumCount(f.power, f.terms, f.sum);
    return {};
}

// Power first, then amount, as in row 159; the form matches initial texts to fields by index
// alone.
Texts NetworkInitial() {
    const NetworkFields f = NetworkDialogValues();
    return {std::to_string(f.power), std::to_string(f.amount)};
}
std::string Network(const Texts& t, int) {
    ApplyNetworkDialog(t[0], t[1]);
    return {};
}

// Read when the form is built, so reopening it shows the settings as they are then.
Texts PreferencesInitial() { return {std::to_string(SaveFrequency.load()), std::to_string(DisplayFrequency.load())}; }
std::string Preferences(const Texts& t, int) {
    ApplyPreferences(t[0], t[1]);
    return {};
}

Texts PriorityInitial() { return {std::to_string(Priority.load())}; }
std::string PriorityOk(const Texts& t, int) {
    ApplyPriority(t[0]);
    return {};
}

// The fields of the four search dialogs, with Duration or Depth last.
std::vector<FormField> SearchFieldsWith(const char* sixth) {
    return {{1000, "Power", ""},      {1001, "Start", ""},       {1002, "End", ""},
            {1003, "Left terms", ""}, {1004, "Right terms", ""}, {1005, sixth, ""}};
}

const std::vector<FormSpec>& Forms() {
    static const std::vector<FormSpec> forms = {
        {152,
         "Preferences",
         {},
         {{1000, "Save each", "minutes"}, {1001, "Display each", "seconds"}},
         false,
         PreferencesInitial,
         Preferences},
        {153,
         "Set Priority",
         {"Pick a priority between 1 and 10 where 1 is the lowest priority and 10 is the highest.  Screen savers run "
          "at priority 4.  Most applications run at priority 9.",
          "It is strongly recommended that you use the default priority of 1.  This program is unlikely to run any "
          "faster at a higher priority.",
          "The only time you should raise the priority is when another process, such as a screen saver, is stealing "
          "CPU cycles from this program."},
         {{1030, "Priority:", ""}},
         false,
         PriorityInitial,
         PriorityOk},
        {154, "General computation", {}, SearchFieldsWith("Duration"), true, nullptr, Work<WorkSum>},
        {155,
         "Compute with AVL",
         {},
         {{1000, "Power", ""},
          {1001, "Start", ""},
          {1002, "End", ""},
          {1003, "Number of terms", ""},
          {1004, "Memory size", "megabytes"}},
         false,
         nullptr,
         Work<WorkAdd>},
        {156,
         "Compute Sum",
         {},
         {{1000, "Power", ""}, {1001, "Terms", ""}, {1002, "Sum", "", true}},
         false,
         nullptr,
         Sum},
        {157,
         "Scher's algorithm",
         {},
         {{1000, "Power", ""}, {1001, "Start", ""}, {1002, "End", ""}, {1003, "Type", ""}},
         false,
         nullptr,
         Work<WorkScher>},
        {158,
         "Resta's algorithm",
         {},
         {{1000, "Type", ""}, {1001, "Start", ""}, {1002, "End", ""}, {1003, "Depth", ""}},
         false,
         nullptr,
         Work<WorkResta>},
        {159,
         "IsopowNet",
         {},
         {{1000, "Get work on power (0=any power)", ""}, {1001, "Amount of work to get", ""}},
         false,
         NetworkInitial,
         Network},
        {161, "FAST computation", {}, SearchFieldsWith("Depth"), true, nullptr, Work<WorkFast>},
        {164, "MacLean's algorithm", {}, SearchFieldsWith("Duration"), true, nullptr, Work<WorkMacLean>},
        {165, "Prime search", {}, SearchFieldsWith("Depth"), true, nullptr, Work<WorkPrime>},
    };
    return forms;
}

}  // namespace

const FormSpec* FormOf(int resource) {
    // Iterating by reference is essential: the address returned must be that of the table's
    // element, not of a loop copy. An unlisted number such as 160 falls through to nullptr.
    for (const FormSpec& f : Forms())
        if (f.resource == resource) return &f;
    return nullptr;
}

}  // namespace isopow::ui
