#pragma once

namespace isopow::app {

// Hands the start-up the work server and the network client: the client's
// thread, its schedule check after each result queued, and the user's
// request for a contact now.
void RegisterNetwork();

}  // namespace isopow::app
