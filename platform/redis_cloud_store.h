#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cloud_store.h"
#include "platform/redis_address.h"
#include "platform/status.h"

namespace quillbox {

// A cloud store on a Redis server, every key stored as "<namespace>:<key>".
//
// It keeps a durable local copy in the device's <home>/settings.sqlite3 (tables redis_copy and
// redis_pending, beside the settings store's own): per key, the last value read from the server or
// accepted by setString, and the writes not yet sent. So the device keeps working while the server
// is away, an edit made offline reaches the server once it is back, and a read never takes back an
// older server copy over this device's own last accepted write. A write recorded as pending survives
// a kill of the process at any instant and a power cut; whichever process opens the home next sends it.
//
// Every call is bounded in time: connecting and each reply wait at most the address's timeout_ms
// (250 ms unless given). After the server could not be reached, reads and writes leave it alone for
// a short back-off (one second, or twice the timeout when longer) and use the local copy at once;
// flushPending and reachable always try. Problems (an unreachable server, a refused login, a missing
// ACL permission, an error reply, a local copy that cannot be written) are never thrown: health()
// names the masked address and the server's reason. Passwords never appear in any text it gives.
//
// Calls are serialised: one object may be used from several threads. Several processes may use the
// same home at once; a write sent by one is never mistaken for a newer write recorded by another.
class RedisCloudStore : public CloudStore {
 public:
  // Opens (creating when missing, with the home folder) the local copy in <home>/settings.sqlite3.
  // Does not reach the server: a store made while the server is away works on its local copy.
  // Fails, naming the path and the reason, when the local copy cannot be opened or prepared.
  static Result<std::unique_ptr<RedisCloudStore>> open(RedisAddress address,
                                                       const std::filesystem::path& home);

  ~RedisCloudStore() override;
  RedisCloudStore(const RedisCloudStore&) = delete;
  RedisCloudStore& operator=(const RedisCloudStore&) = delete;

  // Sends a pending write of key first, then reads the server and remembers what it holds. When the
  // pending write cannot be sent or the server cannot be read, the local copy answers: this device's
  // last accepted write, else the last value read. Nothing when neither server nor copy holds the key.
  std::optional<std::string> stringForKey(std::string_view key) override;

  // Records value as the key's local copy and as pending, durably and in one transaction, then tries
  // to send it; a write that cannot be sent stays pending. Any bytes (NUL included) of any size.
  void setString(std::string_view value, std::string_view key) override;

  // The masked address, e.g. "redis://alice:****@db.example:6379/0?namespace=alice".
  std::string describe() const override;

  // Ok, or the problem met by the last call that tried the server or the local copy.
  Status health() const override;

  // Sends the pending writes, oldest first, until none is left or about timeoutMs have passed (a
  // send under way may add one reply timeout). Stops at an unreachable server or a refused login; a
  // write the server refuses (say, for want of permission) stays pending and the next one is tried.
  void flushPending(int timeoutMs) override;

  // The keys whose last write has not reached the server yet, oldest first; none when the local
  // copy cannot be read (health() then says why).
  std::vector<std::string> pendingKeys() const;

  // Asks the server now (back-off or not): true when it answers and accepts the login. When false,
  // health() says why.
  bool reachable();

  // The address this store was opened with (its password included: never print it; use describe()).
  const RedisAddress& address() const;

  struct Impl;

 private:
  explicit RedisCloudStore(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The Redis store behind a CloudStore, for `cloud status` and the like; nullptr for any other store.
RedisCloudStore* asRedisCloudStore(CloudStore& store);

// A cloud store on a Redis server, named by a redis:// or unix:// address (see RedisAddress). The
// password, when the address gives none, comes from $QUILLBOX_REDIS_PASSWORD. Fails with a clear
// message (the address masked) for a malformed address or a local copy that cannot be opened; an
// unreachable server is no failure here.
Result<std::unique_ptr<CloudStore>> makeRedisCloudStore(std::string_view address,
                                                        const std::filesystem::path& home);

}  // namespace quillbox
