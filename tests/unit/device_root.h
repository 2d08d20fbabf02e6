// device_root.h - a fresh stand-in device in a temporary folder for each
// test: "\Windows" and the installation folder exist, nothing else.
#pragma once

#include "coredll/host/device.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

class DeviceRootTest : public ::testing::Test {
protected:
    static constexpr DWORD kPoison = 0xDEADBEEF;  // a last error no call sets

    void SetUp() override
    {
        device::Reset();
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = testsupport::MakeScratchFolder(test->test_suite_name());
        std::filesystem::create_directories(root_ / "Windows");
        std::filesystem::create_directories(root_ / "Program Files" / "Zentrova");
        device::SetRoot(root_);
    }
    void TearDown() override
    {
        device::Reset();
        testsupport::RemoveScratch(root_);
    }
    void Write(const std::filesystem::path& relative, const std::string& bytes)
    {
        std::ofstream(root_ / relative, std::ios::binary) << bytes;
    }
    std::string Read(const std::filesystem::path& relative)
    {
        std::ifstream in(root_ / relative, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    std::filesystem::path root_;
};
