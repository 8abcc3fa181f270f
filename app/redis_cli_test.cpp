// Two devices on one Redis server, driven as a person would: through the command line (each
// command its own process) and through windows. The store's own tests cover its contract; these
// show that the screens, the command line and the store keep a person's lists together.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <hiredis/hiredis.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/cli_test_support.h"
#include "app/content_view.h"
#include "platform/cloud_store.h"
#include "platform/device.h"
#include "platform/environment.h"
#include "platform/main_queue.h"
#include "platform/outbox_cloud_store.h"
#include "platform/redis_test_server.h"
#include "platform/redis_transport.h"
#include "platform/settings_store.h"
#include "platform/view.h"
#include "platform/view_render.h"
#include "platform/window.h"

namespace quillbox {
namespace {

using clitest::items;
using clitest::joined;
using clitest::kSep;
using clitest::Outcome;

std::size_t lineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Every byte from 1 to 255: NUL is the one byte a command-line argument cannot hold.
std::string everyByteButNul() {
  std::string out;
  for (int byte = 1; byte < 256; ++byte) out += static_cast<char>(byte);
  return out;
}

// A window of one device in this process: its own home, settings store and Redis store.
struct WindowDevice {
  std::shared_ptr<SettingsStore> settings;
  std::unique_ptr<CloudStore> cloud;
  std::unique_ptr<Window> window;  // goes first, while the stores it uses still live
};

// A Redis server of the test's own, devices as homes in one temporary folder, each command run
// as its own `quillbox` process. No run may ever print a password.
class RedisCommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!RedisTestServer::available()) GTEST_SKIP() << RedisTestServer::kServerPath << " is missing";
    MainQueue::main().runUntilIdle();  // whatever an earlier test left behind
  }
  void TearDown() override { ::unsetenv("QUILLBOX_REDIS_PASSWORD"); }

  void startServer(RedisTestServer::Options options = {}) {
    server_ = std::make_unique<RedisTestServer>(std::move(options));
  }

  // "redis://[credentials@]127.0.0.1:PORT/?namespace=NAME[&query]", or for a server on a Unix
  // socket "unix://[credentials@]/folder/redis.sock?namespace=NAME[&query]".
  std::string address(const std::string& credentials = "", const std::string& nameSpace = "quillbox",
                      const std::string& query = "") const {
    std::string base = server_->address();
    if (!credentials.empty()) base.insert(base.find("://") + 3, credentials + "@");
    return base + (base.starts_with("unix:") ? "" : "/") + "?namespace=" + nameSpace +
           (query.empty() ? "" : "&" + query);
  }
  // The address as the store shows it (no query but the namespace).
  std::string masked(const std::string& credentials = "", const std::string& nameSpace = "quillbox") const {
    std::string base = server_->address();
    if (!credentials.empty()) base.insert(base.find("://") + 3, credentials + "@");
    return base + (base.starts_with("unix:") ? "" : "/0") + "?namespace=" + nameSpace;
  }

  clitest::Device device(const std::string& home, const std::string& credentials = "",
                         const std::string& nameSpace = "quillbox", const std::string& query = "") const {
    return clitest::Device(folder_.path() / home, address(credentials, nameSpace, query), folder_.path());
  }

  // One run; its output checked for every password the test uses.
  Outcome run(const clitest::Device& on, const std::vector<std::string>& args,
              const std::string& input = "") {
    Outcome outcome = on.run(args, input);
    for (const char* secret : {"alice-pw", "wrong-pw", "adminpw"}) {
      EXPECT_EQ(outcome.out.find(secret), std::string::npos) << joined(args) << " printed " << secret;
      EXPECT_EQ(outcome.err.find(secret), std::string::npos) << joined(args) << " printed " << secret;
    }
    return outcome;
  }
  // A run with no trouble at all: exit 0, nothing on stderr; its standard output.
  std::string ok(const clitest::Device& on, const std::vector<std::string>& args,
                 const std::string& input = "") {
    Outcome outcome = run(on, args, input);
    EXPECT_EQ(outcome.code, 0) << joined(args) << ": " << outcome.err;
    EXPECT_EQ(outcome.err, "") << joined(args);
    return outcome.out;
  }
  std::string rows(const clitest::Device& on, const std::vector<std::string>& args) {
    return clitest::flattened(ok(on, args));
  }
  // A run that works on the local copy while the cloud is in trouble: "CODE rows", and the one
  // line it reported in problem.
  std::string troubled(const clitest::Device& on, const std::vector<std::string>& args,
                       std::string* problem) {
    Outcome outcome = run(on, args);
    EXPECT_EQ(lineCount(outcome.err), 1u) << joined(args) << ": " << outcome.err;
    *problem = outcome.err;
    if (!problem->empty() && problem->back() == '\n') problem->pop_back();
    return std::to_string(outcome.code) + " " + clitest::flattened(outcome.out);
  }
  // A raw value as `store get` / `cloud get` print it, without the closing newline.
  std::string value(const clitest::Device& on, const std::string& store, const std::string& key) {
    std::string out = ok(on, {store, "get", key});
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // `cloud status` flattened: "store: ...|status: ...|pending: ...".
  std::string status(const clitest::Device& on) {
    Outcome outcome = run(on, {"cloud", "status"});
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    return clitest::flattened(outcome.out);
  }

  // What the server holds under a full key, read past any store (as its administrator).
  std::string onServer(const std::string& serverKey, const std::string& adminPassword = "") const {
    timeval timeout{2, 0};
    redisContext* c = server_->port() == 0
                          ? redisConnectUnixWithTimeout(server_->socketPath().c_str(), timeout)
                          : redisConnectWithTimeout("127.0.0.1", server_->port(), timeout);
    std::string out = "(unreachable)";
    if (c && !c->err) {
      if (!adminPassword.empty()) freeReplyObject(redisCommand(c, "AUTH %s", adminPassword.c_str()));
      auto* reply = static_cast<redisReply*>(redisCommand(c, "GET %b", serverKey.data(), serverKey.size()));
      out = !reply                              ? "(no reply)"
            : reply->type == REDIS_REPLY_STRING ? std::string(reply->str, reply->len)
            : reply->type == REDIS_REPLY_NIL    ? "(nothing)"
                                                : "(error " + std::string(reply->str ? reply->str : "") + ")";
      if (reply) freeReplyObject(reply);
    }
    if (c) redisFree(c);
    return out;
  }

  // The keys a home's local copy holds as not yet sent, read from its database without taking
  // part in it (read-only): "notesFromCloud,tasksFromCloud", or "" when none (or no database yet).
  std::string pendingOnDisk(const std::string& home) const {
    const std::string path = (folder_.path() / home / "settings.sqlite3").string();
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 200);
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT key FROM cloud_pending ORDER BY id", -1, &statement, nullptr) ==
          SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
          out += (out.empty() ? "" : ",") +
                 std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        }
      }
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return out;
  }

  // A window of the whole app on a home, over its own Redis store at address; opened (Appear
  // has loaded the first tab).
  std::unique_ptr<WindowDevice> openWindow(const std::string& home, const std::string& at) const {
    auto made = std::make_unique<WindowDevice>();
    Result<std::shared_ptr<SettingsStore>> settings = SettingsStore::open(folder_.path() / home);
    if (!settings.ok()) throw std::runtime_error(settings.status().message());
    made->settings = settings.value();
    Result<std::unique_ptr<CloudStore>> cloud = makeRedisCloudStore(at, folder_.path() / home);
    if (!cloud.ok()) throw std::runtime_error(cloud.status().message());
    made->cloud = std::move(cloud).value();
    CloudStore* store = made->cloud.get();
    Environment env{made->settings, [store]() -> CloudStore& { return *store; },
                    std::make_shared<Device>(Idiom::phone)};
    made->window = QuillboxApp().makeWindow(env);
    EXPECT_TRUE(made->window->open().ok());
    return made;
  }

  // The id of the element drawn with that binding ("notesTextField"), "" when none.
  static std::string fieldId(const Window& window, const std::string& binding) {
    std::string id;
    forEachElement(window.tree(), [&](const Element& element, std::string_view at) {
      if (element.kind == ElementKind::TextField && element.binding->name == binding) id = at;
      return id.empty();
    });
    return id;
  }

  // The verbatim texts the notes tab draws (its notes; the app's title left out): "a|b".
  static std::string drawnTexts(const Window& window) {
    std::string out;
    if (window.tree().children.empty()) return "(no tabs)";
    std::function<void(const Json&)> visit = [&](const Json& element) {
      if (element["element"] == "Text" && element["verbatim"] == true &&
          element["text"].get<std::string>().rfind("Quillbox ", 0) != 0) {
        out += (out.empty() ? "" : "|") + element["text"].get<std::string>();
      }
      for (const Json& child : element["children"]) visit(child);
    };
    visit(Json::parse(renderJson(window.tree().children.front())));
    return out;
  }

  clitest::TempFolder folder_;
  std::unique_ptr<RedisTestServer> server_;
};

// ---------------------------------------------------------------------------------------------
// Two devices, one server

TEST_F(RedisCommandLineTest, AnAddOnOneDeviceIsListedOnTheOtherAndTheCloudWinsAtLoad) {
  startServer();
  clitest::Device a = device("A"), b = device("B");
  ok(a, {"notes", "add", "from A"});
  EXPECT_EQ(rows(b, {"notes", "list"}), "1 from A");

  ok(b, {"store", "set", "stringNotes", items({"B only"})});  // a local list the cloud never had
  EXPECT_EQ(rows(b, {"notes", "list"}), "1 from A");
  EXPECT_EQ(value(b, "store", "stringNotes"), items({"from A"}));

  ok(b, {"notes", "add", "from B"});
  EXPECT_EQ(rows(a, {"notes", "list"}), "1 from A|2 from B");
  EXPECT_EQ(onServer("quillbox:notesFromCloud"), items({"from A", "from B"}));
  EXPECT_EQ(status(a), "store: " + masked() + "|status: ok");

  Outcome absent = run(a, {"cloud", "get", "neverSet"});
  EXPECT_EQ(std::to_string(absent.code) + " " + absent.out + absent.err,
            "1 quillbox: cloud: nothing under neverSet\n");
}

TEST_F(RedisCommandLineTest, ToDoMarksTravelUnderTheirOwnKey) {
  startServer();
  clitest::Device a = device("A"), b = device("B");
  ok(a, {"tasks", "add", "x"});
  ok(a, {"tasks", "add", "y"});
  ok(a, {"tasks", "toggle", "2"});
  EXPECT_EQ(rows(b, {"tasks", "list"}), "1 [ ] x|2 [x] y");
  EXPECT_EQ(
      onServer("quillbox:tasksFromCloud") + " / " + onServer("quillbox:stringTasksFinishedIndicesFromCloud"),
      items({"x", "y"}) + " / 1,");

  ok(b, {"tasks", "toggle", "1"});
  ok(b, {"tasks", "toggle", "2"});
  EXPECT_EQ(rows(a, {"tasks", "list"}), "1 [x] x|2 [ ] y");
  EXPECT_EQ(value(a, "store", "stringTasksFinishedIndices"), "0,");
}

TEST_F(RedisCommandLineTest, AnAddThroughOneWindowShowsInTheOtherWindowWhenItAppearsAgain) {
  startServer();
  std::unique_ptr<WindowDevice> a = openWindow("A", address());
  std::unique_ptr<WindowDevice> b = openWindow("B", address());
  EXPECT_EQ(drawnTexts(*b->window), "");

  const std::string field = fieldId(*a->window, "notesTextField");
  ASSERT_NE(field, "");
  ASSERT_TRUE(a->window->edit(field, "from window A").ok());
  ASSERT_TRUE(a->window->submit(field).ok());
  EXPECT_EQ(drawnTexts(*a->window), "from window A");
  EXPECT_EQ(onServer("quillbox:notesFromCloud"), items({"from window A"}));

  EXPECT_EQ(drawnTexts(*b->window), "");  // not before B loads again
  EXPECT_TRUE(b->window->appear().ok());
  EXPECT_EQ(drawnTexts(*b->window), "from window A");

  const std::string fieldB = fieldId(*b->window, "notesTextField");
  ASSERT_TRUE(b->window->edit(fieldB, "from window B").ok());
  ASSERT_TRUE(b->window->submit(fieldB).ok());
  EXPECT_TRUE(a->window->foreground().ok());
  EXPECT_EQ(drawnTexts(*a->window), "from window A|from window B");
  EXPECT_EQ(asOutboxCloudStore(*a->cloud)->pendingKeys().size() +
                asOutboxCloudStore(*b->cloud)->pendingKeys().size(),
            0u);

  // The command line on the same home sees what the window left.
  EXPECT_EQ(rows(device("A"), {"notes", "list"}), "1 from window A|2 from window B");
}

TEST_F(RedisCommandLineTest, AWindowKeepsWorkingThroughAnOutageAndItsEditIsSentOnceTheServerIsBack) {
  startServer();
  std::unique_ptr<WindowDevice> a = openWindow("A", address());
  std::unique_ptr<WindowDevice> b = openWindow("B", address());
  server_->stop();

  const std::string field = fieldId(*a->window, "notesTextField");
  ASSERT_TRUE(a->window->edit(field, "offline").ok());
  ASSERT_TRUE(a->window->submit(field).ok());
  EXPECT_TRUE(b->window->appear().ok());
  OutboxCloudStore& storeA = *asOutboxCloudStore(*a->cloud);
  EXPECT_EQ(drawnTexts(*a->window) + " / " + drawnTexts(*b->window) + " / " + joined(storeA.pendingKeys()),
            "offline /  / notesFromCloud");

  server_->start();
  storeA.flushPending(2000);                                // as a running app's retry does
  ASSERT_TRUE(asOutboxCloudStore(*b->cloud)->reachable());  // B notices too, before its back-off ends
  EXPECT_TRUE(b->window->appear().ok());
  EXPECT_EQ(drawnTexts(*b->window) + " / " + joined(storeA.pendingKeys()), "offline / ");
}

// ---------------------------------------------------------------------------------------------
// Outages

TEST_F(RedisCommandLineTest, AnEditMadeWhileTheServerIsDownIsKeptReportedAndSentOnTheNextVisit) {
  startServer();
  clitest::Device a = device("A"), b = device("B");
  ok(a, {"notes", "add", "before"});
  ASSERT_EQ(rows(b, {"notes", "list"}), "1 before");

  server_->stop();
  const std::string unreachable = "cannot reach the Redis server at " + masked() + ": Connection refused";
  std::string problem;
  EXPECT_EQ(troubled(a, {"notes", "add", "offline"}, &problem), "0 1 before|2 offline");
  EXPECT_EQ(problem, "quillbox: cloud: " + unreachable + "; kept here, not yet sent: notesFromCloud");
  EXPECT_EQ(status(a), "store: " + masked() + "|status: " + unreachable + "|pending: notesFromCloud");
  EXPECT_EQ(troubled(b, {"notes", "list"}, &problem), "0 1 before");  // B works on its own copy
  EXPECT_EQ(problem, "quillbox: cloud: " + unreachable);

  server_->start();  // the same port, empty
  EXPECT_EQ(rows(a, {"notes", "list"}), "1 before|2 offline");
  EXPECT_EQ(status(a), "store: " + masked() + "|status: ok");
  EXPECT_EQ(rows(b, {"notes", "list"}), "1 before|2 offline");
}

// The command line's report of an edit that could not be sent names it as waiting, so a person
// knows it is kept and will be sent.
TEST_F(RedisCommandLineTest, AnEditThatCouldNotBeSentIsReportedAsPending) {
  startServer();
  clitest::Device a = device("A");
  server_->stop();
  std::string problem;
  EXPECT_EQ(troubled(a, {"notes", "add", "offline"}, &problem), "0 1 offline");
  EXPECT_NE(problem.find("notesFromCloud"), std::string::npos) << problem;
}

// Starts `quillbox ARGS` without waiting for it; its output is dropped.
pid_t startQuillbox(const std::vector<std::string>& args) {
  const std::string binary = clitest::quillboxBinary().string();
  std::vector<std::string> strings{binary};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : strings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

TEST_F(RedisCommandLineTest, AnAddKilledBetweenRecordingAndSendingIsSentByTheNextVisit) {
  startServer();
  clitest::Device a = device("A"), b = device("B");
  ok(a, {"notes", "add", "before"});

  // A frozen server takes the connection and never answers: the visit records its write, then
  // waits on the send until the kill. Nothing it started can be sent while the server is frozen,
  // so the kill falls between recording and sending whenever the row shows.
  server_->pause();
  const pid_t child = startQuillbox({"--home", (folder_.path() / "A").string(), "--cloud",
                                     address("", "quillbox", "timeout_ms=1500"), "notes", "add", "killed"});
  ASSERT_GT(child, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (pendingOnDisk("A").empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::kill(child, SIGKILL);
  int waited = 0;
  ::waitpid(child, &waited, 0);
  ASSERT_TRUE(WIFSIGNALED(waited) && WTERMSIG(waited) == SIGKILL) << "the visit ended before the kill";
  EXPECT_EQ(pendingOnDisk("A"), "notesFromCloud");

  // Whatever the dead visit left unanswered in its socket goes with the server: only the next
  // visit can send the write.
  server_->stop();
  server_->start();
  EXPECT_EQ(rows(a, {"notes", "list"}), "1 before|2 killed");
  EXPECT_EQ(pendingOnDisk("A"), "");
  EXPECT_EQ(rows(b, {"notes", "list"}), "1 before|2 killed");
}

// ---------------------------------------------------------------------------------------------
// Logins and permissions

class RedisCommandLineSecurityTest : public RedisCommandLineTest {
 protected:
  void SetUp() override {
    RedisCommandLineTest::SetUp();
    if (IsSkipped()) return;
    startServer(
        {.unixSocket = false, .config = {"requirepass adminpw", "user alice on >alice-pw ~alice:* +@all"}});
  }
};

TEST_F(RedisCommandLineSecurityTest, TheRightPasswordWorksFromTheAddressOrTheEnvironmentAndIsNeverShown) {
  clitest::Device laptop = device("laptop", "alice:alice-pw", "alice");
  ok(laptop, {"notes", "add", "hers"});
  EXPECT_EQ(status(laptop), "store: " + masked("alice:****", "alice") + "|status: ok");

  ::setenv("QUILLBOX_REDIS_PASSWORD", "alice-pw", 1);
  clitest::Device phone = device("phone", "alice", "alice");
  EXPECT_EQ(rows(phone, {"notes", "list"}), "1 hers");
  EXPECT_EQ(status(phone), "store: " + masked("alice:****", "alice") + "|status: ok");
  ::unsetenv("QUILLBOX_REDIS_PASSWORD");
  EXPECT_EQ(onServer("alice:notesFromCloud", "adminpw"), items({"hers"}));

  // Help and a malformed address never show it either.
  EXPECT_EQ(run(laptop, {"--help"}).code, 0);
  const std::string badAddress = "redis://alice:alice-pw@127.0.0.1:99999/?namespace=alice";
  Outcome bad =
      run(clitest::Device(folder_.path() / "laptop", badAddress, folder_.path()), {"notes", "list"});
  EXPECT_EQ(std::to_string(bad.code) + " " + bad.out + bad.err,
            "1 quillbox: bad Redis address \"redis://alice:****@127.0.0.1:99999/?namespace=alice\": the port "
            "\"99999\" is not a number from 1 to 65535\n");
}

TEST_F(RedisCommandLineSecurityTest, AWrongPasswordIsRefusedOnceClearlyAndTheEditWaitsForTheRightOne) {
  clitest::Device laptop = device("laptop", "alice:alice-pw", "alice");
  ok(laptop, {"notes", "add", "hers"});

  const std::string refused =
      "the Redis server at " + masked("alice:****", "alice") +
      " refused the login: WRONGPASS invalid username-password pair or user is disabled.";
  clitest::Device typo = device("phone", "alice:wrong-pw", "alice");
  std::string problem;
  EXPECT_EQ(troubled(typo, {"notes", "add", "mine"}, &problem), "0 1 mine");
  EXPECT_EQ(problem, "quillbox: cloud: " + refused + "; kept here, not yet sent: notesFromCloud");
  EXPECT_EQ(status(typo),
            "store: " + masked("alice:****", "alice") + "|status: " + refused + "|pending: notesFromCloud");
  EXPECT_EQ(value(typo, "store", "stringNotes"), items({"mine"}));
  EXPECT_EQ(onServer("alice:notesFromCloud", "adminpw"), items({"hers"}));

  ::setenv("QUILLBOX_REDIS_PASSWORD", "wrong-pw", 1);
  EXPECT_EQ(troubled(device("tablet", "alice", "alice"), {"notes", "list"}, &problem), "0 ");
  EXPECT_EQ(problem, "quillbox: cloud: " + refused);
  ::unsetenv("QUILLBOX_REDIS_PASSWORD");

  // The right password on the same device sends what waited; the last write to arrive wins.
  clitest::Device fixed = device("phone", "alice:alice-pw", "alice");
  EXPECT_EQ(rows(fixed, {"notes", "list"}), "1 mine");
  EXPECT_EQ(status(fixed), "store: " + masked("alice:****", "alice") + "|status: ok");
  EXPECT_EQ(rows(laptop, {"notes", "list"}), "1 mine");
}

TEST_F(RedisCommandLineSecurityTest, AUserCannotReadOrWriteAnotherNamespaceAndKeepsItsOwnEdit) {
  clitest::Device admin = device("admin", ":adminpw", "bob");
  ok(admin, {"notes", "add", "bob's"});

  clitest::Device intruder = device("A", "alice:alice-pw", "bob");
  const std::string denied = "quillbox: cloud: the Redis server at " + masked("alice:****", "bob") +
                             " denies this user the keys of namespace \"bob\" (";
  std::string problem;
  EXPECT_EQ(troubled(intruder, {"notes", "list"}, &problem), "0 ");
  EXPECT_EQ(problem.substr(0, denied.size()) + "|" + problem.substr(denied.size(), 12),
            denied + "|GET): NOPERM");

  EXPECT_EQ(troubled(intruder, {"notes", "add", "alice's"}, &problem), "0 1 alice's");
  EXPECT_EQ(problem.substr(0, denied.size()), denied);
  EXPECT_NE(problem.find("NOPERM"), std::string::npos) << problem;
  const std::string shown = status(intruder);
  EXPECT_EQ(shown.substr(shown.rfind('|')), "|pending: notesFromCloud");
  EXPECT_EQ(value(intruder, "store", "stringNotes"), items({"alice's"}));
  EXPECT_EQ(onServer("bob:notesFromCloud", "adminpw"), items({"bob's"}));
  EXPECT_EQ(rows(admin, {"notes", "list"}), "1 bob's");
}

// ---------------------------------------------------------------------------------------------
// Values

TEST_F(RedisCommandLineTest, ATenMegabyteListAndEveryByteRoundTripUnchangedOverAUnixSocket) {
  startServer({.unixSocket = true, .config = {}});
  clitest::Device a = device("A"), b = device("B");
  // A hundred long entries: the string is what is large, not the number of rows to draw.
  const std::string filler(100 << 10, '.');
  std::string big;
  std::size_t entries = 0;
  for (; big.size() < (10u << 20); ++entries)
    big += "entry " + std::to_string(entries) + " \xe2\x9c\x93 " + filler + kSep;
  ok(a, {"cloud", "set", "notesFromCloud", "-"}, big);

  // The JSON rows are read by their fixed layout: a parser takes seconds over 10 MB here.
  const std::string listed = ok(b, {"notes", "list", "--json"});
  std::size_t rowsListed = 0;
  for (std::size_t at = 0; (at = listed.find("\"label\": \"text\"", at)) != std::string::npos; ++at)
    ++rowsListed;
  EXPECT_EQ(rowsListed, entries);
  const std::string first = "[\n  {\n    \"number\": 1,\n    \"text\": \"entry 0 \xe2\x9c\x93 ..";
  EXPECT_EQ(listed.substr(0, first.size()), first);
  const std::string last = "\"number\": " + std::to_string(entries) + ",\n    \"text\": \"entry " +
                           std::to_string(entries - 1) + " \xe2\x9c\x93 " + filler + "\",";
  EXPECT_NE(listed.find(last), std::string::npos);
  EXPECT_TRUE(value(b, "store", "stringNotes") == big);
  EXPECT_TRUE(onServer("quillbox:notesFromCloud") == big);

  // Every byte but NUL: through an argument into a list, and raw through standard input.
  const std::string every = everyByteButNul();
  ok(a, {"tasks", "add", every});
  EXPECT_TRUE(value(b, "cloud", "tasksFromCloud") == items({every}));
  ok(b, {"tasks", "list"});
  EXPECT_TRUE(value(b, "store", "stringTasks") == items({every}));
  ok(a, {"cloud", "set", "rawBytes", "-"}, every);
  EXPECT_TRUE(value(b, "cloud", "rawBytes") == every);
  EXPECT_TRUE(onServer("quillbox:rawBytes") == every);
  EXPECT_EQ(status(b), "store: unix://" + server_->socketPath() + "?namespace=quillbox|status: ok");
}

}  // namespace
}  // namespace quillbox
