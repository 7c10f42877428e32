/*
 * Keeps one atomic function pointer for each startup service and one for contact requests; a null
 * pointer means that nothing is registered.
 */
#include "core/services.h"

#include <array>
#include <atomic>

namespace isopow {

namespace {
std::array<std::atomic<ServiceStart>, StartupServiceCount> g_services{};
std::atomic<ContactRequest> g_contact{nullptr};
}  // namespace

void RegisterContactRequest(ContactRequest request) { g_contact = request; }

std::optional<std::string> RequestContactNow() {
    const ContactRequest request = g_contact.load();
    if (!request) return std::nullopt;
    return request();
}

void RegisterStartupService(StartupService service, ServiceStart start) {
    g_services[static_cast<size_t>(service)] = start;
}

bool StartStartupService(StartupService service) {
    // Loaded once, so that a removal on another thread cannot fall between the test and the call.
    const ServiceStart start = g_services[static_cast<size_t>(service)].load();
    if (!start) return false;
    start();
    return true;
}

}  // namespace isopow
