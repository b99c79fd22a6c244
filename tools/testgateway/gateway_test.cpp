// The gateway program as scripts and benchmarks use it: the listening line,
// a Config request answered, and a clean end on SIGTERM.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <optional>
#include <string>

#include "tools/testgateway/gateway.h"
#include "tools/testgateway/gw_codes.h"
#include "tools/testgateway/gw_session.h"
#include "tools/testgateway/gw_wire.h"

namespace testgateway {
namespace {

// Forks the gateway binary with its standard output on a pipe, learns the port from the first line
// it prints, then talks to it over a plain socket as a client would.
TEST(GatewayProgram, ListensAnswersAndStopsOnSigterm) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  // In the child, a failed exec ends with _exit, so the copied test process never runs on; the
  // pipe then closes with no line and the match below fails.
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::execl(TESTGATEWAY_BIN, TESTGATEWAY_BIN, "--listen", "127.0.0.1:0", nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  std::string line;
  // Reading byte by byte stops exactly at the newline. End of file also ends the loop, which works
  // because the parent has closed its own copy of the write end.
  char ch;
  while (::read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
  ASSERT_THAT(line, ::testing::MatchesRegex("listening on 127\\.0\\.0\\.1:[0-9]+"));
  int port = std::stoi(line.substr(line.rfind(':') + 1));

  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  Buf req(kMessageHeader, 0);
  req[0] = 3;  // version
  req[1] = kRequestClass;
  req[2] = kConfig;
  // An empty parcel is just its 4-byte header, so this length must grow with any content given to
  // the parcel below.
  req[9] = 4;  // the body: one empty parcel
  Buf body = parcel(PCLCLIENTCONFIG, {});
  append(req, body);
  ASSERT_EQ(::write(fd, req.data(), req.size()), ssize_t(req.size()));
  Buf header(kMessageHeader);
  size_t got = 0;
  // TCP may deliver the header in pieces, so reads accumulate; a close or an error before the last
  // byte fails the assertion instead of looping.
  while (got < kMessageHeader) {
    ssize_t n = ::read(fd, header.data() + got, kMessageHeader - got);
    ASSERT_GT(n, 0);
    got += size_t(n);
  }
  EXPECT_EQ(header[1], kResponseClass);
  EXPECT_EQ(header[2], kConfig);
  ::close(fd);

  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A process killed by the signal's default action would not count as exited, so this holds only
  // if the program handles SIGTERM and returns.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ::close(out[0]);
}

TEST(GatewayWire, ParcelAndFrameForms) {
  // 70000 bytes exceed a 16-bit length (at most 65535), which forces the long form: the top bit
  // set in the first byte and a 32-bit length at offset 4 that counts the 8 header bytes too,
  // 70000 + 8 = 70008.
  Buf big(70000, 1);
  Buf p = parcel(PCLDATA, big);
  EXPECT_EQ(p[0], 0x80);
  EXPECT_EQ(rd32(&p[4]), 70008u);
  // 126 is the first size that no longer fits the 7-bit length field, so the marker 126 is
  // followed by the size in two bytes.
  EXPECT_EQ(frameHeader(126), (Buf{0x82, 126, 0, 126}));
  // The accept value of the worked example in the WebSocket standard.
  EXPECT_EQ(webSocketAccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(GatewayWire, AbortFrameAtHead) {
  // Builds a message of a 52-byte header plus body with its kind in byte 2, and frames it. With a
  // mask, the top bit of the second byte is set, the four mask bytes follow the frame header, and
  // the message is XORed with them in rotation.
  auto frame = [](uint8_t kind, size_t body, std::optional<std::array<uint8_t, 4>> mask = std::nullopt) {
    Buf m(52 + body, 0);
    m[2] = kind;
    Buf f = frameHeader(m.size());
    if (mask) {
      f[1] |= 0x80;
      f.insert(f.end(), mask->begin(), mask->end());
      for (size_t i = 0; i < m.size(); ++i) m[i] ^= (*mask)[i % 4];
    }
    append(f, m);
    return f;
  };
  auto cut = [](Buf b, size_t drop) { return Buf(b.begin(), b.end() - long(drop)); };
  // A mask that turns an Abort's kind into a Continue's and back.
  const std::array<uint8_t, 4> flip = {0, 0, 1, 0};
  // An Abort counts only when its whole frame is present at the front. The two masked cases would
  // swap results if the kind were read without unmasking. A body of 200 makes a 252-byte message,
  // past the 7-bit length.
  struct Case {
    const char* name;
    Buf bytes;
    bool abort;
  } cases[] = {
      {"nothing", {}, false},
      {"a frame header alone", {0x82, 52}, false},
      {"an Abort", frame(kAbort, 0), true},
      {"an Abort, then more", [&] { Buf b = frame(kAbort, 0); append(b, frame(kContinue, 0)); return b; }(), true},
      {"an Abort but its last byte", cut(frame(kAbort, 0), 1), false},
      {"a Continue", frame(kContinue, 0), false},
      {"a masked Abort", frame(kAbort, 0, flip), true},
      {"a masked Continue", frame(kContinue, 0, flip), false},
      {"an Abort in a 16-bit length frame", frame(kAbort, 200), true},
      {"the same but its last byte", cut(frame(kAbort, 200), 1), false},
      {"a frame too short for a message", {0x82, 3, 0, 0, kAbort}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(abortFrameAtHead(c.bytes), c.abort) << c.name;
}

TEST(GatewayScenario, LimitsByName) {
  char path[] = "/tmp/gw_limits_XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  // 5000000000 is above the 32-bit maximum of 4294967295, so this also proves that maxLobSize is
  // parsed and kept in a wider type.
  std::string text = R"({"limits": {"maxResponseSize": 1000, "maxUsingDataSize": 64100, "maxLobSize": 5000000000}})";
  ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
  ::close(fd);
  auto s = loadScenario(path);
  ASSERT_TRUE(s.ok()) << s.error().Text();
  EXPECT_EQ(s->limits.maxResponseSize, 1000u);
  EXPECT_EQ(s->limits.maxUsingDataSize, 64100u);
  EXPECT_EQ(s->limits.maxLobSize, 5000000000u);
  EXPECT_EQ(s->limits.maxRequestSize, SizeLimits{}.maxRequestSize);

  // Truncating matters because the second text is shorter: leftover bytes of the first would
  // otherwise trail it and spoil the JSON.
  fd = ::open(path, O_WRONLY | O_TRUNC);
  text = R"({"limits": {"maxResponse": 1000}})";
  ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
  ::close(fd);
  auto bad = loadScenario(path);
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.error().Text(), ::testing::HasSubstr("maxResponse"));
  ::unlink(path);
}

TEST(GatewayScenario, KvnegoCandidates) {
  char path[] = "/tmp/gw_kvnego_XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string text = R"({"logonMech": "kvnego", "kvnegoMechs": ["ldap", "KV2"]})";
  ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
  ::close(fd);
  auto s = loadScenario(path, programScenario());
  ASSERT_TRUE(s.ok()) << s.error().Text();
  EXPECT_EQ(s->logon.mech, LogonMech::Kvnego);
  // Names are accepted in either case and stored in upper case, in the order given.
  EXPECT_EQ(s->logon.kvnegoMechs, (std::vector<std::string>{"LDAP", "KV2"}));
  EXPECT_EQ(s->authMechBodies.size(), programScenario().authMechBodies.size() + 1);  // KVNEGO offered too

  fd = ::open(path, O_WRONLY | O_TRUNC);
  text = R"({"kvnegoMechs": ["SPNEGO"]})";
  ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
  ::close(fd);
  auto bad = loadScenario(path);
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.error().Text(), ::testing::HasSubstr("SPNEGO"));
  ::unlink(path);
}

// Quotes protect commas and a doubled quote stands for one, so "pa""ss," yields pa"ss, while a
// third field is ignored and missing fields come back empty.
TEST(GatewayCredential, UserAndPasswordOfTheLogonText) {
  struct Case {
    std::string logon, user, password;
  } cases[] = {
      {"\"alice\",\"s3cret\"", "alice", "s3cret"},
      {"alice,s3cret,'acct'", "alice", "s3cret"},
      {"\"a,b\",\"pa\"\"ss,\"", "a,b", "pa\"ss,"},
      {",,'acct'", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    Credential got = parseCredential(c.logon);
    EXPECT_EQ(got.user, c.user) << c.logon;
    EXPECT_EQ(got.password, c.password) << c.logon;
  }
}

}  // namespace
}  // namespace testgateway
