/*
 * Keeps the current front-end in one atomic pointer, without owning the object behind it.
 */
#include "core/frontend.h"

#include <atomic>

namespace isopow {

namespace {
std::atomic<Frontend*> g_frontend{nullptr};
}

Frontend* CurrentFrontend() { return g_frontend.load(); }
void SetCurrentFrontend(Frontend* frontend) { g_frontend.store(frontend); }

}  // namespace isopow
