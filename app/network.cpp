/*
 * Connects the network code to the core by passing net functions as handlers: two start-up
 * services, a schedule check and a contact request.
 */
#include "app/network.h"

#include "core/linefile.h"
#include "core/services.h"
#include "net/client.h"
#include "net/server.h"

namespace isopow::app {

void RegisterNetwork() {
    RegisterStartupService(StartupService::Server, net::StartServer);
    RegisterStartupService(StartupService::Client, net::StartClient);
    SetConnectionDueHandler(net::ConnectionDue);
    RegisterContactRequest(net::RequestContact);
}

}  // namespace isopow::app
