#pragma once
// The end of the window tests' main: a runtime folder of their own (as a
// session gives one), the application, then the tests.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <string>

namespace isopow::test {

// `name` goes into the runtime folder's name ("/tmp/isopow-<name>-XXXXXX").
inline int RunWindowTests(int argc, char** argv, const std::string& name) {
    std::string runtime = "/tmp/isopow-" + name + "-XXXXXX";  // mkdtemp makes it 0700
    const bool ownRuntime = ::mkdtemp(runtime.data()) != nullptr;
    if (ownRuntime) ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    int rc = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        rc = RUN_ALL_TESTS();
    }
    if (ownRuntime) ::rmdir(runtime.c_str());
    return rc;
}

}  // namespace isopow::test
