/*
 * Checks that the settings path is Account.ini beside the running executable, and that a non-empty
 * override replaces it until an empty override restores the default.
 */
#include <korvo/core/SettingsPath.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace korvo {
namespace {

TEST(GetSettingsPathTest, PointsBesideTheRunningExecutableUnlessOverridden) {
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(GetSettingsPath(), (executable.parent_path() / "Account.ini").string());

    SetSettingsPathOverride("/tmp/elsewhere/Account.ini");
    EXPECT_EQ(GetSettingsPath(), "/tmp/elsewhere/Account.ini");
    SetSettingsPathOverride("");
    EXPECT_EQ(GetSettingsPath(), (executable.parent_path() / "Account.ini").string());
}

}  // namespace
}  // namespace korvo
