// The POSIX host's settings from the environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/posix/host_settings.h"

namespace pmwarden {
namespace {

TEST(HostSettings, DefaultsAndAcceptedValues) {
  // Values inherited from the caller's environment would hide the defaults.
  unsetenv("PMWARDEN_DRIVE");
  unsetenv("PMWARDEN_KEYS");
  unsetenv("PMWARDEN_WINDOW_MS");
  HostSettings settings;
  std::string problem;
  ASSERT_TRUE(readHostSettings(settings, problem));
  EXPECT_EQ(settings.driveRoot, "") << "no drive unless one is given";
  EXPECT_EQ(settings.keySource, HostSettings::KeySource::Auto);
  EXPECT_EQ(settings.windowMs, 2000u);

  // Leading zeros do not count against the value, and 60000 is still within range.
  const std::pair<const char*, uint32_t> windows[] = {
      {"0", 0}, {"00", 0}, {"60000", 60000}, {"060000", 60000}, {"0000001000", 1000}};
  for (const auto& [text, ms] : windows) {
    setenv("PMWARDEN_WINDOW_MS", text, 1);
    ASSERT_TRUE(readHostSettings(settings, problem)) << text;
    EXPECT_EQ(settings.windowMs, ms);
  }
  // 60001 is the first value over the limit, and the twenty digits exceed even 64 bits. Signs,
  // exponents and an empty text are refused, though -0 would be zero as a number.
  for (const char* bad : {"60001", "99999", "99999999999999999999", "-0", "+5", "1e3", ""}) {
    setenv("PMWARDEN_WINDOW_MS", bad, 1);
    EXPECT_FALSE(readHostSettings(settings, problem)) << bad;
  }
  // The loop leaves a refused value behind, which would make the following reads fail too.
  unsetenv("PMWARDEN_WINDOW_MS");
  setenv("PMWARDEN_KEYS", "none", 1);
  ASSERT_TRUE(readHostSettings(settings, problem));
  EXPECT_EQ(settings.keySource, HostSettings::KeySource::None);
  setenv("PMWARDEN_KEYS", "/tmp/keys", 1);
  ASSERT_TRUE(readHostSettings(settings, problem));
  EXPECT_EQ(settings.keySource, HostSettings::KeySource::KeyFile);
  EXPECT_EQ(settings.keyFile, "/tmp/keys");
  // The environment belongs to the whole process, so later tests would see this value.
  unsetenv("PMWARDEN_KEYS");
}

}  // namespace
}  // namespace pmwarden
