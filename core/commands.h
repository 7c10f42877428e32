#pragma once
// Menu commands that the program core carries out for every front-end.

namespace isopow {

enum Command : int {
    CommandUserInformation = 32771,
    CommandStatus = 32772,
    CommandContinue = 32773,
    CommandStop = 32774,
    CommandExit = 32781,
};

// Runs a core command on the main thread; false when the command belongs to
// the front-end.
bool ExecuteCommand(int command);

}  // namespace isopow
