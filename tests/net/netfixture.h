#pragma once
// The network client in-process: a temporary working directory with the
// client's settings, a scripted server on a loopback port, short reader
// limits, and a Resta search that only holds its line until it is stopped
// (so that work received stays in the queue as it came).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/compute.h"
#include "core/format.h"
#include "core/linefile.h"
#include "net/client.h"
#include "net/connection.h"
#include "net/linereader.h"
#include "tests/support/corefixture.h"
#include "tests/support/scriptedpeer.h"
#include "tests/support/timescale.h"

namespace isopow::test {

class NetTest : public CoreTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes ISOPOW.INI with the client's settings (ServerPort = `port`),
    // `extra` lines taking precedence, and loads it.
    void Configure(int port, const std::string& extra = {});
    std::vector<std::string> QueueLines() const;
    std::vector<std::string> OutboxLines() const;
    void ClearOutput() {
        std::lock_guard<std::mutex> lock(frontend.m);
        frontend.lines.clear();
    }
    // The output lines that contain `text`.
    std::vector<std::string> LinesWith(const std::string& text);
};

// "PASS=%08x" for a password.
std::string PassLine(const std::string& password);

}  // namespace isopow::test
