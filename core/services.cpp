#include "core/services.h"

#include <array>
#include <atomic>

namespace isopow {

namespace {
std::array<std::atomic<ServiceStart>, StartupServiceCount> g_services{};
}

void RegisterStartupService(StartupService service, ServiceStart start) {
    g_services[static_cast<size_t>(service)] = start;
}

bool StartStartupService(StartupService service) {
    const ServiceStart start = g_services[static_cast<size_t>(service)].load();
    if (!start) return false;
    start();
    return true;
}

}  // namespace isopow
