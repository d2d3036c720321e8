// The buffered GUID bytes behind CreateGUIDHexString().
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "WMisc.h"

namespace {

// Accepts exactly 32 upper-case hex digits. Two digits make a byte, so byte 7 begins at index 14
// and byte 8 at index 16.
bool IsGuidText(const std::string& text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  // Version 4 in byte 7, the standard variant in byte 8 (memory order).
  return text[14] == '4' && std::string("89AB").find(text[16]) != std::string::npos;
}

TEST(GuidBufferTest, ManyGuidsAcrossBlocksKeepTheFormatAndNeverRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {  // several refills of the buffer
    const std::string guid = CreateGUIDHexString();
    ASSERT_TRUE(IsGuidText(guid)) << guid;
    ASSERT_TRUE(seen.insert(guid).second) << guid;
  }
  EXPECT_EQ(CreateGUIDHexString("", true).size(), 12u);
  // 32 digits plus 15 separators between the 16 bytes.
  EXPECT_EQ(CreateGUIDHexString("-").size(), 47u);
}

// fork copies the parent's memory, including random bytes not yet used; without a refill in the
// child, both would produce the same GUIDs.
TEST(GuidBufferTest, AForkedChildNeverRepeatsTheParentsGuids) {
  CreateGUIDHexString();  // the buffer holds unused bytes now
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    std::string out;
    for (int i = 0; i < 8; ++i) out += CreateGUIDHexString();
    const bool written = write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
    // _exit skips the exit handlers and buffered output inherited from the test program.
    _exit(written ? 0 : 1);
  }
  // The parent must close its write end, or read would never report the end of the data if the
  // child stopped early.
  close(fds[1]);
  std::set<std::string> parent;
  for (int i = 0; i < 8; ++i) parent.insert(CreateGUIDHexString());
  std::string received(8 * 32, '\0');
  size_t got = 0;
  // A read from a pipe may return fewer bytes than asked, so the loop collects until all 256 are
  // there.
  while (got < received.size()) {
    const ssize_t n = read(fds[0], received.data() + got, received.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(got, received.size());
  for (size_t i = 0; i < 8; ++i) {
    const std::string guid = received.substr(32 * i, 32);
    EXPECT_TRUE(IsGuidText(guid)) << guid;
    EXPECT_EQ(parent.count(guid), 0u) << "child repeated " << guid;
  }
}

}  // namespace
