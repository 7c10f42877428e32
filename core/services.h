#pragma once
// Services that start with the program, beside the work queue: the work
// server and the client thread. They register here (from app/), as the
// searches register with the computation thread, and RunProgram starts each
// at its start-up step when the settings ask for it. A service runs on its
// own threads and keeps its activity flag (core/compute.h) set while it
// runs, so that shutdown waits for it.

#include <optional>
#include <string>

namespace isopow {

enum class StartupService { Server, Client };
inline constexpr int StartupServiceCount = 2;

using ServiceStart = void (*)();
// Registers (or, with nullptr, removes) the start of a service.
void RegisterStartupService(StartupService service, ServiceStart start);
// Starts a service; false when none is registered (this build has none).
bool StartStartupService(StartupService service);

// A contact with the work server now, as the user asks for it: returns the
// answer for the user. Registered by the network client.
using ContactRequest = std::string (*)();
void RegisterContactRequest(ContactRequest request);
// The answer, or none when this build has no client.
std::optional<std::string> RequestContactNow();

}  // namespace isopow
