/*
 * Dispatches a menu command number to the computation control, the queue display or the shutdown.
 */
#include "core/commands.h"

#include "core/compute.h"
#include "core/frontend.h"
#include "core/startup.h"
#include "core/workqueue.h"

namespace isopow {

bool ExecuteCommand(int command) {
    switch (command) {
        case CommandContinue: StartComputation(); return true;
        case CommandStop: StopComputation(); return true;
        case CommandStatus: ShowQueueStatus(); return true;
        case CommandExit: {
            // Fetched before the shutdown is prepared; when null, no Quit follows and the command
            // still counts as handled.
            Frontend* fe = CurrentFrontend();
            PrepareShutdown();
            if (fe) fe->Quit(0);
            return true;
        }
        // CommandUserInformation also ends here.
        default: return false;
    }
}

}  // namespace isopow
