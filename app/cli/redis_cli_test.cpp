// Devices on one Redis server that wants a login, driven as a person would: each command its own
// process. The store's own tests cover its contract, outages included; this shows the command line
// taking the password from the address or the environment, never printing it, and keeping the edit.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/cli/cli_test_support.h"
#include "platform/main_queue.h"
#include "platform/transports/redis_test_server.h"

namespace quillbox {
namespace {

using clitest::items;
using clitest::joined;
using clitest::Outcome;

// A Redis server of the test's own, devices as homes in one temporary folder. No run may ever
// print a password.
class RedisCommandLineTest : public clitest::CommandLineFixture {
 protected:
  void SetUp() override {
    if (!RedisTestServer::available()) GTEST_SKIP() << RedisTestServer::kServerPath << " is missing";
    MainQueue::main().runUntilIdle();  // whatever an earlier test left behind
  }

  // "redis://alice:PASSWORD@127.0.0.1:PORT/?namespace=alice": shown with "****" and "/0".
  std::string address(const std::string& password, bool shown = false) const {
    return "redis://alice" + (password.empty() ? "" : ":" + password) +
           "@127.0.0.1:" + std::to_string(server_->port()) + (shown ? "/0" : "/") + "?namespace=alice";
  }
  clitest::Device redisDevice(const std::string& home, const std::string& password) const {
    return clitest::Device(folder_.path() / home, address(password), folder_.path());
  }

  Outcome run(const clitest::Device& on, const std::vector<std::string>& args,
              const std::string& input = "") override {
    Outcome outcome = on.run(args, input);
    for (const char* secret : {"alice-pw", "wrong-pw", "adminpw"}) {
      EXPECT_EQ((outcome.out + outcome.err).find(secret), std::string::npos)
          << joined(args) << " printed " << secret;
    }
    return outcome;
  }

  std::unique_ptr<RedisTestServer> server_;
};

TEST_F(RedisCommandLineTest, AWrongPasswordIsRefusedOnceClearlyNeverShownAndTheEditWaitsForTheRightOne) {
  server_ = std::make_unique<RedisTestServer>(
      RedisTestServer::Options{.config = {"requirepass adminpw", "user alice on >alice-pw ~alice:* +@all"}});
  clitest::Device laptop = redisDevice("laptop", "alice-pw");
  okOn(laptop, {"notes", "add", "hers"});

  const std::string refused =
      "the Redis server at " + address("****", true) +
      " refused the login: WRONGPASS invalid username-password pair or user is disabled.";
  clitest::Device typo = redisDevice("phone", "wrong-pw");
  std::string problem;
  EXPECT_EQ(troubledOn(typo, {"notes", "add", "mine"}, &problem), "0 1 mine");
  EXPECT_EQ(problem, "quillbox: cloud: " + refused + "; kept here, not yet sent: notesFromCloud");
  EXPECT_EQ(cloudStatus(typo),
            "store: " + address("****", true) + "|status: " + refused + "|pending: notesFromCloud");
  EXPECT_EQ(server_->held("alice:notesFromCloud", "adminpw"), items({"hers"}));

  clitest::Device tablet = redisDevice("tablet", "").with("QUILLBOX_REDIS_PASSWORD=wrong-pw");
  EXPECT_EQ(troubledOn(tablet, {"notes", "list"}, &problem), "0 ");
  EXPECT_EQ(problem, "quillbox: cloud: " + refused);

  // The right password on the same device sends what waited, merged onto what the laptop wrote.
  clitest::Device fixed = redisDevice("phone", "alice-pw");
  EXPECT_EQ(rowsOn(fixed, {"notes", "list"}), "1 hers|2 mine");
  EXPECT_EQ(cloudStatus(fixed), "store: " + address("****", true) + "|status: ok");
  EXPECT_EQ(rowsOn(laptop, {"notes", "list"}), "1 hers|2 mine");
}

}  // namespace
}  // namespace quillbox
