// The program's kinds of work line, registered before the tests run as the
// program registers them at its start (app/searches.cpp), but without their
// searches: a test registers the search that it runs.
#include <gtest/gtest.h>

#include "core/workkind.h"
#include "resta/kind.h"
#include "scher/kind.h"
#include "search/kinds.h"

namespace isopow::test {
namespace {

class ProgramWorkKinds : public ::testing::Environment {
public:
    void SetUp() override {
        RegisterSearchKinds();
        RegisterScherKind();
        RegisterRestaKind();
        for (const WorkKind* kind : WorkKinds()) RegisterSearch(kind->type, nullptr);
    }
};

[[maybe_unused]] ::testing::Environment* const Registered = ::testing::AddGlobalTestEnvironment(new ProgramWorkKinds);

}  // namespace
}  // namespace isopow::test
