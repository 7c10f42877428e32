#pragma once

namespace isopow::app {

// Hands the start-up the network client: its thread, its schedule check
// after each result queued, and the user's request for a contact now.
void RegisterNetwork();

}  // namespace isopow::app
