// The host's lines on standard error: how a path is shown in them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/posix/host_messages.h"

namespace pmwarden {
namespace {

TEST(ShellQuoted, APathIsShownAsItIsOrQuotedWhole) {
  // Each doubled backslash below is a single one in the text: it's becomes 'it'\''s', which closes
  // the quotes, adds an escaped quote and opens them again. Control and non-ASCII bytes go into
  // $'...', as \n or three octal digits, so 0x1b gives \033.
  const struct {
    std::string path;
    const char* shown;
  } kCases[] = {
      {"/srv/kiosk/WINDOWS/PROGMAN.INI", "/srv/kiosk/WINDOWS/PROGMAN.INI"},
      {"/a/PROGMAN.INI: unlocked/../b.ini", "'/a/PROGMAN.INI: unlocked/../b.ini'"},
      {"it's", "'it'\\''s'"},
      {"'", "\\'"},
      {"a\nb", "'a'$'\\n''b'"},
      {"\x1b]52;c;eA==\x07", "$'\\033'']52;c;eA=='$'\\007'"},
      {"caf\xc3\xa9", "'caf'$'\\303\\251'"},
      {"back\\slash", "'back\\slash'"},
      {"", "''"},
  };
  for (const auto& c : kCases) EXPECT_EQ(shellQuoted(c.path), c.shown) << c.path;
}

// What a shell makes of the quoted form: the very bytes of the name.
TEST(ShellQuoted, AShellReadsTheQuotedFormAsTheSameBytes) {
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "needs /bin/bash";
  std::string every;
  // Zero is left out because no path can contain it.
  for (int byte = 1; byte < 256; ++byte) every += static_cast<char>(byte);
  const std::string script = "/tmp/pmwarden-quoted-" + std::to_string(getpid()) + ".sh";
  for (const std::string& name : {every, std::string("x'\n'y $(id) `id` ; #")}) {
    // popen uses sh, which need not know $'...'. The quoted text therefore sits in a script that
    // bash reads.
    FILE* file = std::fopen(script.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(("printf %s " + shellQuoted(name)).c_str(), file);
    std::fclose(file);
    FILE* shell = popen(("/bin/bash " + script).c_str(), "r");
    ASSERT_NE(shell, nullptr);
    std::string got;
    // `c` is an int so that byte 0xFF stays distinct from EOF.
    for (int c; (c = std::fgetc(shell)) != EOF;) got += static_cast<char>(c);
    EXPECT_EQ(pclose(shell), 0);
    EXPECT_EQ(got, name);
  }
  std::remove(script.c_str());
}

}  // namespace
}  // namespace pmwarden
