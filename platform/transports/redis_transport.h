#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "platform/sync/cloud_store.h"
#include "platform/sync/cloud_transport.h"
#include "platform/transports/redis_address.h"

namespace quillbox {

// A Redis server as a cloud backing, every key stored as "<namespace>:<key>", over one kept
// connection (replaced once, at no cost to the caller, when it broke while idle). Every call is
// bounded in time: connecting and each reply wait at most the address's timeout_ms (250 ms unless
// given). Several writes go in one MULTI/EXEC transaction, all or none; should the server refuse
// one of them (a missing ACL permission), each is then sent on its own so that the others go.
// Failures are classed by their code: unavailable (no connection, a broken one, no answer in
// time), unauthenticated (a refused or missing login), io (an error reply, a permission denied).
// Messages name the masked address and the server's reason; a password never appears in them.
class RedisTransport : public CloudTransport {
 public:
  explicit RedisTransport(RedisAddress address);
  ~RedisTransport() override;
  RedisTransport(const RedisTransport&) = delete;
  RedisTransport& operator=(const RedisTransport&) = delete;

  Result<std::optional<std::string>> get(std::string_view key) override;
  Status set(std::string_view key, std::string_view value) override;
  std::vector<Status> setMany(std::span<const CloudWriteView> writes) override;
  // One server-side script compares every key with its base and sets them all, or none: atomic
  // against every other client of the server. The names of the latest 64 writes made to each key
  // are kept beside it ("<namespace>:<key>:made"), by the same script.
  Status setIf(std::span<const ConditionalWrite> writes) override;
  Result<bool> madeEarlier(std::span<const ConditionalWrite> writes) override;
  Status ping() override;
  // The masked address, e.g. "redis://alice:****@db.example:6379/0?namespace=alice".
  std::string describe() const override;
  // The server, the database and the namespace: neither the login nor the timeout.
  std::string identity() const override;
  // One second, or twice the timeout when longer.
  std::chrono::milliseconds backoff() const override;

  // The address this transport was made with (its password included: never print it).
  const RedisAddress& address() const;

  struct Connection;

 private:
  std::unique_ptr<Connection> connection_;
};

}  // namespace quillbox
