#pragma once
// What each input dialog checks and does, apart from showing itself. A
// front-end reads the entered texts, hands them here and shows the message
// of a refusal; the console takes the same fields from its command line.
#include <cstdint>
#include <string>

// RandomPassword, which the User Information dialog offers.
#include "core/password.h"

namespace isopow {

// A numeric field as the dialogs read it: an unsigned 32-bit decimal number
// (blanks around it allowed); 0 when the text holds anything else or a
// number that does not fit.
uint32_t FieldNumber(const std::string& text);

// The caption of every validation message.
inline constexpr const char* DialogCaption = "Isopow";

// Appends an accepted line to the queue (which starts the computation);
// false when the queue did not take it. A work dialog's line is made, and
// its fields checked, by its kind of work line (core/workkind.h).
bool AppendDialogLine(const std::string& line);

// Compute Sum: the fields as the sum counting takes them.
struct SumFields {
    int32_t power = 0;
    int32_t terms = 0;
    std::string sum;  // at most 254 characters
};
SumFields ReadSumFields(const std::string& power, const std::string& terms, const std::string& sum);

// IsopowNet: the values shown on opening (WorkPower, 0 when below 0; Ranges).
struct NetworkFields {
    int32_t power = 0;
    int32_t amount = 0;
};
NetworkFields NetworkDialogValues();
// OK: stores WorkPower and Ranges (brought into 4..128), writes both, asks
// for a contact and starts the client.
void ApplyNetworkDialog(const std::string& power, const std::string& amount);

// Preferences: the OK action stores the numbers as they are; the finishing
// step, run whether the dialog was confirmed or not, brings values of 0 or
// below up to 1 and writes SaveFrequency, then DisplayFrequency.
void ApplyPreferences(const std::string& save, const std::string& display);
void FinishPreferences();

// Set Priority: OK stores the number brought into 1..10; the finishing step
// writes Priority and applies it to the worker threads that run.
int32_t PriorityFromField(const std::string& text);
void ApplyPriority(const std::string& text);
void FinishPriority();

// User Information. dialup: 0 Manual, 1 Dial-up, 2 Network, -1 none
// checked; cpuType: 1..8, 0 none checked.
struct UserFields {
    std::string name, mail, team, password, server, serverPort, proxy, proxyPort;
    std::string cpuSpeed, cpuNumber, cpus, hoursPerDay;
    int dialup = -1;
    int cpuType = 0;
};
// The values shown on opening (hours per day empty).
UserFields UserInformationValues();
// The message that refuses the entered values (a password too long to be
// stored enciphered), or empty.
std::string CheckUserInformation(const UserFields& entered);
// OK: stores and writes every value, queues the old password when the
// password changed, updates the network menu. True when the connection
// changed to one that is not Manual: the IsopowNet dialog opens next.
bool ApplyUserInformation(const UserFields& entered);
// Run after the dialog, confirmed or cancelled: "User: Name .. Mail ..
// Team .." to SOLUTION.TXT when any of the three is set.
void FinishUserInformation();

}  // namespace isopow
