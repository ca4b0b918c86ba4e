// One channel on the fake file system, with failures thrown as RunError.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "channel/text_channel.h"
#include "settings/settings_file.h"
#include "support/fake_platform.h"

namespace pmwarden::testing {

inline constexpr const char* kName = kSettingsFileName;

class ChannelTest : public ::testing::Test {
 protected:
  FakeFileSystem files;
  std::unique_ptr<StringArea> area = std::make_unique<StringArea>();
  ThrowingRunEnd end;
  TextChannel channel{files, *area, end};

  // Every line of `content` as the channel delivers it.
  std::vector<std::string> readAll(const Bytes& content) {
    files.settings() = content;
    channel.openForReading(kName, Site::ScanOpen);
    std::vector<std::string> lines;
    while (!channel.atEnd(Site::ScanAtEnd)) {
      const TextHandle line = channel.readLine(Site::ScanReadLine);
      lines.emplace_back(reinterpret_cast<const char*>(area->data(line)), area->length(line));
      area->release(line);
    }
    channel.close(Site::ScanClose);
    return lines;
  }
};

// The RunError a statement ends with; fails the test when it ends otherwise.
#define EXPECT_RUN_ERROR(statement, number, where)                              \
  do {                                                                          \
    try {                                                                       \
      statement;                                                                \
      ADD_FAILURE() << "no failure from " #statement;                           \
    } catch (const RunError& error) {                                           \
      EXPECT_EQ(error.errorNumber, static_cast<uint8_t>(number)) << #statement; \
      EXPECT_EQ(error.site, where) << #statement;                               \
    }                                                                           \
  } while (false)

}  // namespace pmwarden::testing
