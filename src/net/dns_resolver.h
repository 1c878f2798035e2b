// A real DNS query for an A record, without the hosts file: the bootstrap host names of the node
// cache are resolved through this.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace olm {

class DnsResolver {
 public:
  virtual ~DnsResolver() = default;
  // The address of the first A record of the answer, in host order; empty when the name is not a
  // valid host name, the query fails or the answer holds no A record.
  virtual std::optional<uint32_t> resolve_a(std::string_view host) = 0;
};

// Letters, digits, '-' and '.', labels of 1 to 63 characters, at most 253 in all (a final dot
// allowed).
bool valid_host_name(std::string_view host);

// c-ares: asks the DNS servers directly (never the hosts file), with a bounded wait.
class CaresResolver : public DnsResolver {
 public:
  // servers: empty for the system's servers (resolv.conf), or "host:port,host:port".
  explicit CaresResolver(std::string servers = {}, int timeout_ms = 2000, int tries = 2);
  std::optional<uint32_t> resolve_a(std::string_view host) override;

 private:
  std::string servers_;
  int timeout_ms_;
  int tries_;
};

}  // namespace olm
