/*
 * Checks the node command-line parser. Valid commands fill the parsed fields, and each mistake
 * gives an empty result with one exact error line. parse_endpoint turns IP:PORT text into a
 * numeric address and port.
 */
#include "node/node_options.h"

#include <gtest/gtest.h>

namespace olm {
namespace {

// Repeated --bootstrap options accumulate, and --port 0 is accepted as a value.
TEST(NodeCommandLine, AcceptsEachCommandWithItsOptions) {
  std::string error;
  auto cl = parse_node_command_line({"run", "--profile", "/p", "--password-fd", "3", "--port", "0", "--bootstrap",
                                     "10.0.0.1:31265", "--bootstrap", "10.0.0.2:5"},
                                    error);
  ASSERT_TRUE(cl) << error;
  EXPECT_EQ(cl->profile, "/p");
  EXPECT_EQ(cl->password_fd, 3);
  EXPECT_EQ(cl->port, 0);
  EXPECT_EQ(cl->bootstrap.size(), 2u);
  cl = parse_node_command_line({"find", "Alice Smith", "--timeout", "5", "--password-file", "pw"}, error);
  ASSERT_TRUE(cl) << error;
  EXPECT_EQ(cl->operands, std::vector<std::string>{"Alice Smith"});
  EXPECT_EQ(cl->timeout_seconds, 5);
  cl = parse_node_command_line({"keygen", "--name", "Al", "--force"}, error);
  ASSERT_TRUE(cl) << error;
  EXPECT_TRUE(cl->force);
}

// Every case must fail and also give exactly this message, so rewording a message breaks the
// table.
TEST(NodeCommandLine, RefusesMistakesWithOneLine) {
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{}, "no command given"},
      {{"serve"}, "unknown command 'serve'"},
      {{"run", "--pasword-fd", "3"}, "unknown option '--pasword-fd'"},
      {{"run", "--port", "70000"}, "--port takes a number from 0 to 65535"},
      {{"run", "--port"}, "--port needs a value"},
      {{"run", "--bootstrap", "host:1"}, "--bootstrap takes IP:PORT, such as 192.0.2.7:31265"},
      {{"run", "--bootstrap", "1.2.3.4:0"}, "--bootstrap takes IP:PORT, such as 192.0.2.7:31265"},
      {{"run", "--password-fd", "0", "--password-file", "f"},
       "give the password either by --password-fd or by --password-file, not both"},
      {{"find"}, "find takes one operand"},
      {{"run", "extra"}, "run takes no operand"},
      {{"keygen"}, "keygen needs --name"},
      {{"run", "--record-calls", "d"}, "--record-calls goes with --answer-calls"},
      {{"send-file", "1.2.3.4:5"}, "send-file takes two operands"},
      {{"chat", "1.2.3.4:5", "hi", "there"}, "chat takes two operands"},
      {{"ping", "x", "--timeout", "0"}, "--timeout takes seconds from 1 to 86400"},
  };
  // Note that --port accepts 0, while a --bootstrap endpoint with port 0 is refused.
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(parse_node_command_line(c.args, error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(NodeCommandLine, ParsesEndpoints) {
  uint32_t ip = 0;
  uint16_t port = 0;
  EXPECT_TRUE(parse_endpoint("192.0.2.7:31265", ip, port));
  // The four octets are packed with the first in the top byte.
  EXPECT_EQ(ip, 0xC0000207u);
  EXPECT_EQ(port, 31265);
  // Refused: a missing port, an octet above 255, a port above 65535, trailing characters after the
  // port, non-numeric octets and the empty string.
  for (const char* bad : {"192.0.2.7", "192.0.2.256:1", "1.2.3.4:65536", "1.2.3.4:5x", "a.b.c.d:1", ""})
    EXPECT_FALSE(parse_endpoint(bad, ip, port)) << bad;
}

}  // namespace
}  // namespace olm
